// The table host's part built with each table's own SymbolTable.h: the
// tables it holds, each operation called as the suite calls it, and the
// walks of their chains (ChainReader.h). The rest of the host, HostMain.cpp,
// includes no header of the table's and is compiled once for every table.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "HostProtocol.h"
#include "SymbolTable.h"
#include "TableSide.h"

// After the table's header, whose SymbolTable it reads.
#include "ChainReader.h"

namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;
using hostproto::Status;
using tableside::setText;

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
      tableside::describeCurrentException(reply);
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
          built[i] = request.argument;
          const hostproto::WalkWriter walk(
              text(reply), chainreader::bucketCount(*tables[i], built[i]), -1);
          reply.textLength = static_cast<std::uint16_t>(walk.bytes());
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
      case Op::kInsertKeyVal: {
        const bool isNew = table->insertKeyVal(key, request.argument);
        walkChainOf(*table, built[request.table], key, reply);
        return isNew ? 1 : 0;
      }
      case Op::kDeleteKey: {
        const bool wasThere = table->deleteKey(key);
        walkChainOf(*table, built[request.table], key, reply);
        return wasThere ? 1 : 0;
      }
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
        walkAll(*table, built[request.table], 0, 0, reply);
        return 0;
      case Op::kTestLinks: {
        const bool sound = view.testLinks();
        walkAll(*table, built[request.table], 0, 0, reply);
        return sound ? 1 : 0;
      }
      case Op::kWalk:
        walkAll(*table, built[request.table], request.argument,
                request.keyLength == 2
                    ? hostproto::getU16(
                          reinterpret_cast<const unsigned char*>(request.key))
                    : 0,
                reply);
        return 0;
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

  static unsigned char* text(Reply& reply) {
    return reinterpret_cast<unsigned char*>(reply.text);
  }

  // The walk of every chain from node `firstNode` of bucket `firstBucket`,
  // with getSize(), as the reply's text, as far as it fits.
  static void walkAll(SymbolTable& table, int built, int firstBucket,
                      std::size_t firstNode, Reply& reply) {
    const int buckets = chainreader::bucketCount(table, built);
    const SymbolTable& view = table;
    hostproto::WalkWriter walk(text(reply), buckets,
                               buckets < 0 ? -1 : view.getSize());
    for (int bucket = firstBucket; bucket >= 0 && bucket < buckets; ++bucket) {
      if (!walk.add(chainreader::readChain(table, bucket, buckets),
                    bucket == firstBucket ? firstNode : 0)) {
        break;
      }
    }
    reply.textLength = static_cast<std::uint16_t>(walk.bytes());
  }

  // The walk of the chain that the table's own hashFunction gives `key`, as
  // the reply's text: one page, which says so when that is no bucket of the
  // table or when the table has no hashFunction. A negative result is no
  // bucket: its chain is never read.
  static void walkChainOf(SymbolTable& table, int built, const std::string& key,
                          Reply& reply) {
    const int buckets = chainreader::bucketCount(table, built);
    hostproto::WalkWriter walk(text(reply), buckets, -1);
    if (buckets >= 0) {
      const std::optional<int> home = chainreader::homeOf(table, key, buckets);
      chainwalk::WalkedChain none;
      if (!home) {
        walk.add(none, 0, hostproto::PageOf::kNoHashFunction);
      } else if (*home < 0 || *home >= buckets) {
        none.bucket = *home;
        walk.add(none, 0, hostproto::PageOf::kNoBucket);
      } else {
        walk.add(chainreader::readChain(table, *home, buckets), 0);
      }
    }
    reply.textLength = static_cast<std::uint16_t>(walk.bytes());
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
  // The bucket count each table was built with.
  int built[hostproto::kMaxTables] = {};
};

Host& host() {
  // Never destroyed: destroyTables() ends the tables while the host still
  // runs, and a table's static destructors may outlive any order of ours.
  static auto* only = new Host;
  return *only;
}

}  // namespace

namespace tableside {

Reply serve(const Request& request) { return host().serve(request); }

void destroyTables() { host().destroyAll(); }

}  // namespace tableside
