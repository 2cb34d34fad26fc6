// The table host's part that does not read the table: its main, the
// protocol's loop and the table's standard streams. It includes no
// SymbolTable.h, so the grader compiles it once, as it does HostServe.cpp,
// and links it into every submission's host; TableHost.cpp is the part
// built with each table's own header.
//
// What the table writes reaches the grader on standard output and standard
// error, both unbuffered here, so that nothing it wrote before a crash is lost
// and everything it wrote during an operation is there before its reply.
//
// Standard input is a socket that the grader fills a line at a time, and only
// when the host asks (kWantsLine), since the rest of the grader's own input
// answers later prompts, the suite's own included. The table reads it through
// C stdio or std::cin, which both draw on one buffer here and ask when it runs
// dry; a table that reads descriptor 0 itself gets only what was asked for.
#include <cxxabi.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <streambuf>
#include <string>
#include <typeinfo>

#include "HostProtocol.h"
#include "HostServe.h"

namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;
using hostproto::Status;

bool sendReply(const Reply& reply);

// The bytes of standard input that the grader has sent and the table has
// not read yet, shared by C stdio and std::cin.
class GraderInput {
 public:
  // The next byte, left in place; EOF once the grader's input has ended.
  int peek() {
    if (at == length && !fill()) {
      return EOF;
    }
    return static_cast<unsigned char>(bytes[at]);
  }

  int take() {
    const int c = peek();
    if (c != EOF) {
      ++at;
    }
    return c;
  }

  std::size_t read(char* into, std::size_t size) {
    if (size == 0 || peek() == EOF) {
      return 0;
    }
    const std::size_t n = std::min(size, length - at);
    std::memcpy(into, bytes + at, n);
    at += n;
    return n;
  }

 private:
  // Reads what the pipe holds, asking the grader for a line when it holds
  // nothing; false at the end of the grader's input.
  bool fill() {
    at = 0;
    length = 0;
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    int polled = 0;
    do {
      polled = ::poll(&ready, 1, 0);
    } while (polled < 0 && errno == EINTR);
    if (polled == 0) {
      Reply plea;
      plea.status = Status::kWantsLine;
      if (!sendReply(plea)) {
        return false;
      }
    }
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
      if (n > 0) {
        length = static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        // The table made descriptor 0 non-blocking.
        ready.revents = 0;
        ::poll(&ready, 1, -1);
        continue;
      }
      return false;
    }
  }

  char bytes[4096] = {};
  std::size_t at = 0;
  std::size_t length = 0;
};

// std::cin's buffer: no bytes of its own, so that C stdio reads on where it
// stopped.
class GraderInputBuffer final : public std::streambuf {
 public:
  explicit GraderInputBuffer(GraderInput& _input) : input(_input) {}

 protected:
  int_type underflow() override {
    const int c = input.peek();
    return c == EOF ? traits_type::eof() : traits_type::to_int_type(char(c));
  }
  int_type uflow() override {
    const int c = input.take();
    return c == EOF ? traits_type::eof() : traits_type::to_int_type(char(c));
  }
  std::streamsize xsgetn(char* into, std::streamsize size) override {
    std::streamsize done = 0;
    while (done < size) {
      const std::size_t n =
          input.read(into + done, static_cast<std::size_t>(size - done));
      if (n == 0) {
        break;
      }
      done += static_cast<std::streamsize>(n);
    }
    return done;
  }

 private:
  GraderInput& input;
};

ssize_t readGraderInput(void* input, char* into, std::size_t size) {
  return static_cast<ssize_t>(
      static_cast<GraderInput*>(input)->read(into, size));
}

// Both readers of standard input on the grader's input. They live as long
// as the process, a table's static destructors included, and are never
// destroyed.
void readGraderInputOnly() {
  static auto* input = new GraderInput;
  static auto* buffer = new GraderInputBuffer(*input);
  const cookie_io_functions_t functions{readGraderInput, nullptr, nullptr,
                                        nullptr};
  FILE* in = ::fopencookie(input, "r", functions);
  if (in != nullptr) {
    std::setvbuf(in, nullptr, _IONBF, 0);
    stdin = in;
  }
  static const std::ios_base::Init streams;  // std::cin exists from here on
  std::cin.rdbuf(buffer);
}

// The launcher's filter lets execve through, since it starts the host with
// one; the host refuses itself every later one, so that no program but the
// host runs in its process, outside the limits it was counted in. The
// filter goes in from the executable's .preinit_array, which the dynamic
// loader runs before any library's initialisers and every constructor of
// any priority, the table's static initialisers included; the grader links
// this side of the host first, so that this entry comes before any the
// table puts in .preinit_array. What runs before it is the loader's own
// work and a table's ifunc resolver, which the loader calls as it
// relocates: under the launcher's filter still, but with execve open.
// Another architecture's calls need no check here: the launcher's filter
// ends the process at the first.
void refuseExec(int /*argc*/, char** /*argv*/, char** /*envp*/) {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{sizeof program / sizeof program[0], program};
  // The launcher's filter set no_new_privs already; a host started by hand
  // needs it for a filter of its own.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    static constexpr char kCannot[] =
        "symtab-host: cannot refuse itself execve (seccomp)\n";
    (void)!::write(STDERR_FILENO, kCannot, sizeof kCannot - 1);
    ::_exit(127);
  }
}

__attribute__((section(".preinit_array"),
               used)) void (*const kRefuseExecFirst)(int, char**,
                                                     char**) = refuseExec;

// Before any static initialiser of the table's: its output during static
// initialisation is unbuffered too, and its input the grader's.
__attribute__((constructor(101))) void unbufferStreams() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  readGraderInputOnly();
}

// Moves `length` bytes through `step`, which reads or writes what is left
// after the first `done`, again after a signal; false at an end or an error
// first. The host cannot use the grader's sys/, so its one such loop is here.
template <typename Step>
bool moveFully(std::size_t length, Step step) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = step(done);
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

bool readFully(int fd, unsigned char* into, std::size_t length) {
  return moveFully(length, [&](std::size_t done) {
    return ::read(fd, into + done, length - done);
  });
}

bool writeFully(int fd, const unsigned char* bytes, std::size_t length) {
  return moveFully(length, [&](std::size_t done) {
    return ::write(fd, bytes + done, length - done);
  });
}

}  // namespace

namespace tableside {

void setText(Reply& reply, const char* text) {
  const std::size_t length =
      std::min(std::strlen(text), hostproto::kMaxTextBytes);
  std::memcpy(reply.text, text, length);
  reply.textLength = static_cast<std::uint16_t>(length);
}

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

}  // namespace tableside

namespace {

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
  // The tables end as main does, whichever way it returns, as a table's
  // destructors would in a program of its own.
  struct TablesEnd {
    TablesEnd() = default;
    TablesEnd(const TablesEnd&) = delete;
    TablesEnd& operator=(const TablesEnd&) = delete;
    ~TablesEnd() { tableside::destroyTables(); }
  } const tablesEnd;
  Request request;
  while (receiveRequest(request)) {
    if (request.op == Op::kQuit) {
      tableside::destroyTables();
      return sendReply(Reply{}) ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    if (!sendReply(tableside::serve(request))) {
      return EXIT_FAILURE;
    }
  }
  return EXIT_SUCCESS;
}
