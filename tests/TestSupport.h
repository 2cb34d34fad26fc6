// Shared test helpers: stream guards, a name for each case of a
// parameterised test, a silent invariant check, and a child-process runner
// for whole-program tests.
#ifndef SYMTAB_TESTS_TESTSUPPORT_H
#define SYMTAB_TESTS_TESTSUPPORT_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ChainAccess.h"
#include "SymbolTable.h"
#include "gtest/gtest.h"
#include "text/Shown.h"

#if defined(__SANITIZE_ADDRESS__)
#define SYMTAB_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SYMTAB_UNDER_ASAN 1
#endif
#endif
#ifndef SYMTAB_UNDER_ASAN
#define SYMTAB_UNDER_ASAN 0
#endif

// Sends std::cout to a string for the guard's lifetime, and restores it even
// when an ASSERT_ leaves the test early.
class CoutCapture {
 public:
  CoutCapture() : saved(std::cout.rdbuf(buffer.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(saved); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;

  std::string text() const { return buffer.str(); }

 private:
  std::ostringstream buffer;
  std::streambuf* saved;
};

// Feeds std::cin from a string for the guard's lifetime.
class CinFeed {
 public:
  explicit CinFeed(const std::string& input)
      : buffer(input), saved(std::cin.rdbuf(buffer.rdbuf())) {}
  ~CinFeed() {
    std::cin.rdbuf(saved);
    std::cin.clear();
  }
  CinFeed(const CinFeed&) = delete;
  CinFeed& operator=(const CinFeed&) = delete;

  // What the program has not read yet.
  std::string rest() { return buffer.str().substr(buffer.tellg()); }

 private:
  std::istringstream buffer;
  std::streambuf* saved;
};

// Names each case of a parameterised test after its `name` field, for the
// last argument of INSTANTIATE_TEST_SUITE_P. A function object rather than a
// lambda: the macro's own parameter is called `info`, which a lambda's would
// shadow.
struct CaseName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& row) const {
    return std::string(row.param.name);
  }
};

// The bytes of shown lines, to compare with the lines a test expects.
inline std::vector<std::string> shownTexts(
    const std::vector<shown::Shown>& lines) {
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const shown::Shown& line : lines) {
    texts.push_back(line.text());
  }
  return texts;
}

// Checks every invariant of the table without printing: sound links in both
// directions, each key once and in its own bucket, and the counts.

inline ::testing::AssertionResult chainsAreSound(const SymbolTable& st) {
  std::set<std::string> seen;
  int nodes = 0;
  int used = 0;
  const int buckets = ChainAccess::buckets(st);
  for (int b = 0; b < buckets; ++b) {
    const Node* prev = nullptr;
    for (const Node* n = ChainAccess::head(st, b); n != nullptr; n = n->next) {
      if (++nodes > st.getSize()) {
        return ::testing::AssertionFailure()
               << "more nodes than getSize() " << st.getSize();
      }
      if (n->prev != prev) {
        return ::testing::AssertionFailure()
               << "bad prev at key '" << n->key << "' in bucket " << b;
      }
      if (st.hashFunction(n->key, buckets) != b) {
        return ::testing::AssertionFailure()
               << "key '" << n->key << "' lies in bucket " << b;
      }
      if (!seen.insert(n->key).second) {
        return ::testing::AssertionFailure()
               << "key '" << n->key << "' stored twice";
      }
      prev = n;
    }
    used += ChainAccess::head(st, b) != nullptr ? 1 : 0;
  }
  if (nodes != st.getSize()) {
    return ::testing::AssertionFailure()
           << nodes << " nodes but getSize() " << st.getSize();
  }
  if (used != ChainAccess::bucketsUsed(st)) {
    return ::testing::AssertionFailure() << used << " chains but bucketsUsed "
                                         << ChainAccess::bucketsUsed(st);
  }
  return ::testing::AssertionSuccess();
}

// A program run in a child process with its standard input and output on
// pipes, so a test can wait for a prompt before it answers, as a person
// would. Every wait is bounded, so a program that hangs fails the test
// instead of stalling the suite.
class ChildProcess {
 public:
  enum class Output { kPipe, kClosedPipe, kDevFull };
  struct Options {
    Output output = Output::kPipe;
    bool inputIsDirectory = false;  // reading it fails with EISDIR
    rlim_t addressSpaceLimit = 0;   // bytes; 0 keeps the inherited limit
    bool nonBlocking = false;       // O_NONBLOCK on standard input and output
    bool errorsToOutput = false;    // standard error joins standard output
  };

  explicit ChildProcess(const std::string& path) : ChildProcess(path, {}) {}
  ChildProcess(const std::string& path, Options options) {
    // A child that exits before reading all its input must not kill the
    // test with SIGPIPE; the child itself gets the signal's default back.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (::pipe(in) != 0 || ::pipe(out) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    // The read end goes before the fork, so no process ever holds it and
    // the child's very first write fails; closed after the fork, a child
    // quick enough could write its prompt into the pipe and then wait on
    // its silent input for ever.
    if (options.output == Output::kClosedPipe) {
      closeFd(out[0]);
    }
    pid = ::fork();
    if (pid == 0) {
      startChild(path, options, in, out);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    ::fcntl(toChild, F_SETFL, O_NONBLOCK);
  }

  ~ChildProcess() {
    if (pid > 0 && !exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    closeFd(toChild);
    closeFd(fromChild);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Queues `text` for the child's standard input.
  void type(std::string_view text) { pending.append(text); }
  // Closes standard input once everything typed has been written.
  void endInput() { inputEnds = true; }

  // Pumps input and output until the output ends with `text`. False when
  // the child's output ends first or nothing matches within the bound.
  bool waitFor(std::string_view text) {
    return pump([&] {
      return captured.size() >= text.size() &&
             captured.compare(captured.size() - text.size(), text.size(),
                              text) == 0;
    });
  }

  // Writes what was typed but reads nothing for `duration`, as a slow reader
  // would, so the child's output pipe fills up meanwhile.
  void holdOutput(std::chrono::milliseconds duration) {
    const int output = std::exchange(fromChild, -1);
    const auto until = std::chrono::steady_clock::now() + duration;
    pump([&] { return std::chrono::steady_clock::now() >= until; });
    fromChild = output;
  }

  // Pumps until the child has exited; returns its exit status, or 128 plus
  // the signal that ended it, or -1 when it did not end within the bound.
  int wait() {
    pump([] { return false; });
    if (!exited) {
      return -1;
    }
    if (WIFEXITED(status)) {
      return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
  }

  const std::string& output() const { return captured; }
  // The CPU time, user and system, that the child has used so far; nothing
  // once it has exited or when its clock cannot be read.
  std::optional<std::chrono::nanoseconds> cpuTime() const {
    clockid_t clock{};
    timespec used{};
    if (pid <= 0 || exited || ::clock_getcpuclockid(pid, &clock) != 0 ||
        ::clock_gettime(clock, &used) != 0) {
      return std::nullopt;
    }
    return std::chrono::seconds(used.tv_sec) +
           std::chrono::nanoseconds(used.tv_nsec);
  }
  // Peak resident memory of the exited child, in KiB.
  long maxResidentKiB() const { return usage.ru_maxrss; }

 private:
  static constexpr std::chrono::seconds kBound{20};

  [[noreturn]] static void startChild(const std::string& path,
                                      const Options& options, int in[2],
                                      int out[2]) {
    ::signal(SIGPIPE,
             options.output == Output::kClosedPipe ? SIG_IGN : SIG_DFL);
    if (options.inputIsDirectory) {
      ::dup2(::open("/", O_RDONLY), STDIN_FILENO);
    } else {
      ::dup2(in[0], STDIN_FILENO);
    }
    if (options.output == Output::kDevFull) {
      ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
    } else {
      ::dup2(out[1], STDOUT_FILENO);
    }
    if (options.errorsToOutput) {
      ::dup2(STDOUT_FILENO, STDERR_FILENO);
    }
    if (options.nonBlocking) {
      for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      }
    }
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    if (options.addressSpaceLimit != 0) {
      const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }

  static void closeFd(int& fd) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }

  template <class Done>
  bool pump(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
      if (fromChild < 0 && reap()) {
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      if (pending.empty() && inputEnds) {
        closeFd(toChild);
      }
      pollfd fds[2] = {{fromChild, POLLIN, 0},
                       {pending.empty() ? -1 : toChild, POLLOUT, 0}};
      ::poll(fds, 2, 50);
      if ((fds[1].revents & (POLLOUT | POLLERR)) != 0) {
        const ssize_t n = ::write(toChild, pending.data(), pending.size());
        if (n > 0) {
          pending.erase(0, static_cast<std::size_t>(n));
        } else if (errno == EPIPE) {
          pending.clear();
        }
      }
      if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
        char buffer[4096];
        const ssize_t n = ::read(fromChild, buffer, sizeof buffer);
        if (n > 0) {
          captured.append(buffer, static_cast<std::size_t>(n));
        } else {
          closeFd(fromChild);
        }
      }
    }
    return true;
  }

  // Collects the child's status if it has exited.
  bool reap() {
    if (!exited && pid > 0 && ::wait4(pid, &status, WNOHANG, &usage) == pid) {
      exited = true;
    }
    return exited;
  }

  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;
  std::string pending;
  bool inputEnds = false;
  std::string captured;
  bool exited = false;
  int status = 0;
  rusage usage{};
};

// Runs `path` with all of `input` on standard input, then end of input.
inline std::pair<std::string, int> runWithInput(const std::string& path,
                                                std::string_view input) {
  ChildProcess child(path);
  child.type(input);
  child.endInput();
  const int status = child.wait();
  return {child.output(), status};
}

#endif  // SYMTAB_TESTS_TESTSUPPORT_H
