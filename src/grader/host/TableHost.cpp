// A table host: serves a table's operations to symtab-grade over the
// protocol in HostProtocol.h. It is built from a table's own SymbolTable.h and
// SymbolTable.cpp and this file alone, and is the only program that ever runs
// that table's code: the suite and its verdicts stay in the grader.
//
// What the table writes reaches the grader on standard output and standard
// error, both unbuffered here, so that nothing it wrote before a crash is lost
// and everything it wrote during an operation is there before its reply.
#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>

#include "HostProtocol.h"
#include "SymbolTable.h"

// After the table's header, whose SymbolTable it reads.
#include "ChainReader.h"

namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;
using hostproto::Status;

// Before any static initialiser of the table's: its output during static
// initialisation is unbuffered too.
__attribute__((constructor(101))) void unbufferStreams() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // Standard input is the grader's own; reading ahead would take replies
  // meant for the grader's closing prompt.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
}

bool readFully(int fd, unsigned char* into, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(fd, into + done, length - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool writeFully(int fd, const unsigned char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void setText(Reply& reply, const char* text) {
  const std::size_t length =
      std::min(std::strlen(text), hostproto::kMaxTextBytes);
  std::memcpy(reply.text, text, length);
  reply.textLength = static_cast<std::uint16_t>(length);
}

// What was thrown, as far as it can be told: the text of a std::exception,
// else the thrown type's name.
void describeCurrentException(Reply& reply) {
  std::string what;
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
      what = "an exception of unknown type";
    } else {
      int status = 0;
      char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
      what = std::string("an exception of type ") +
             (status == 0 && name != nullptr ? name : type->name());
      std::free(name);  // NOLINT(cppcoreguidelines-no-malloc): demangle's
    }
  }
  setText(reply, what.c_str());
}

class Host {
 public:
  Reply serve(const Request& request) {
    Reply reply;
    try {
      reply.value = apply(request, reply);
    } catch (const std::bad_alloc&) {
      reply = Reply{};
      reply.status = Status::kOutOfMemory;
    } catch (...) {
      reply = Reply{};
      reply.status = Status::kException;
      describeCurrentException(reply);
    }
    return reply;
  }

  void destroyAll() {
    for (auto& table : tables) {
      table.reset();
    }
  }

 private:
  std::int32_t apply(const Request& request, Reply& reply) {
    const std::string key(request.key, request.keyLength);
    if (request.op == Op::kBuild) {
      for (std::uint32_t i = 0; i < hostproto::kMaxTables; ++i) {
        if (!tables[i]) {
          tables[i] = std::make_unique<SymbolTable>(request.argument, false);
          return static_cast<std::int32_t>(i);
        }
      }
      return refuse(reply, "too many tables");
    }
    SymbolTable* table = find(request.table);
    if (table == nullptr) {
      return refuse(reply, "no such table");
    }
    // The interface's const operations are called as the suite calls them,
    // on a const table, so a table that lacks a const does not build.
    const SymbolTable& view = *table;
    switch (request.op) {
      case Op::kDestroy:
        tables[request.table].reset();
        return 0;
      case Op::kInsertKeyVal:
        return table->insertKeyVal(key, request.argument) ? 1 : 0;
      case Op::kDeleteKey:
        return table->deleteKey(key) ? 1 : 0;
      case Op::kGetValue:
        return view.getValue(key);
      case Op::kContainsKey:
        return view.containsKey(key) ? 1 : 0;
      case Op::kGetSize:
        return view.getSize();
      case Op::kIsEmpty:
        return view.isEmpty() ? 1 : 0;
      case Op::kLoadFactor: {
        const float load = view.loadFactor();
        std::uint32_t bits = 0;
        std::memcpy(&bits, &load, sizeof bits);
        return static_cast<std::int32_t>(bits);
      }
      case Op::kPrintMe:
        view.printMe();
        return 0;
      case Op::kTestLinks:
        return view.testLinks() ? 1 : 0;
      case Op::kChainBuckets:
        return chainreader::bucketCount(view);
      case Op::kChainOfKey:
        return walk(*table, chainreader::homeOf(*table, key), 0, reply);
      case Op::kChainPage:
        return walk(
            *table, request.argument,
            request.keyLength == 2
                ? hostproto::getU16(
                      reinterpret_cast<const unsigned char*>(request.key))
                : 0,
            reply);
      case Op::kRehashIntoNew: {
        const auto other = static_cast<std::uint32_t>(request.argument);
        SymbolTable* into = find(other);
        if (into == nullptr || other == request.table) {
          return refuse(reply, "no such table to rehash into");
        }
        table->rehashIntoNew(into);
        return 0;
      }
      default:
        return refuse(reply, "unknown operation");
    }
  }

  // The page of the chain of `bucket` from node `first`, as the reply's
  // text; a bucket outside the table, or any bucket of a table whose chains
  // cannot be read, gets a page that says so.
  static std::int32_t walk(SymbolTable& table, int bucket, std::size_t first,
                           Reply& reply) {
    const int buckets = chainreader::bucketCount(table);
    chainwalk::WalkedChain chain;
    chain.bucket = bucket;
    if (bucket >= 0 && bucket < buckets) {
      chain = chainreader::readChain(table, bucket);
    }
    auto* text = reinterpret_cast<unsigned char*>(reply.text);
    reply.textLength =
        static_cast<std::uint16_t>(hostproto::encodePage(chain, first, text));
    if (bucket < 0 || bucket >= buckets) {
      text[0] = hostproto::kNoBucket;
    }
    return 0;
  }

  SymbolTable* find(std::uint32_t number) const {
    return number < hostproto::kMaxTables ? tables[number].get() : nullptr;
  }

  static std::int32_t refuse(Reply& reply, const char* why) {
    reply.status = Status::kRefused;
    setText(reply, why);
    return 0;
  }

  std::unique_ptr<SymbolTable> tables[hostproto::kMaxTables];
};

bool sendReply(const Reply& reply) {
  // What the table wrote through either library reaches its pipe before the
  // reply does.
  std::cout.flush();
  std::fflush(nullptr);
  unsigned char bytes[hostproto::kReplyHeaderBytes + hostproto::kMaxTextBytes];
  return writeFully(hostproto::kReplyFd, bytes,
                    hostproto::encode(reply, bytes));
}

// Reads one request; false at the end of the grader's requests or when the
// bytes are no request.
bool receiveRequest(Request& request) {
  unsigned char header[hostproto::kRequestHeaderBytes];
  if (!readFully(hostproto::kRequestFd, header, sizeof header) ||
      !hostproto::decodeHeader(header, request)) {
    return false;
  }
  return readFully(hostproto::kRequestFd,
                   reinterpret_cast<unsigned char*>(request.key),
                   request.keyLength);
}

}  // namespace

int main() {
  Reply hello;
  hello.status = Status::kHello;
  hello.value = hostproto::kVersion;
  if (!sendReply(hello)) {
    return EXIT_FAILURE;
  }
  Host host;
  Request request;
  while (receiveRequest(request)) {
    if (request.op == Op::kQuit) {
      host.destroyAll();
      return sendReply(Reply{}) ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    if (!sendReply(host.serve(request))) {
      return EXIT_FAILURE;
    }
  }
  return EXIT_SUCCESS;
}
