#include "IsolatedRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define SYMTAB_GRADER_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define SYMTAB_GRADER_LSAN 1
#endif
#endif

#ifdef SYMTAB_GRADER_LSAN
#include <sanitizer/lsan_interface.h>

// A sanitizer's finding ends the child by SIGABRT, which the report calls a
// crash, rather than by an exit status that a table could give as well.
extern "C" const char* __asan_default_options() { return "abort_on_error=1"; }
extern "C" const char* __ubsan_default_options() {
  return "abort_on_error=1:print_stacktrace=1";
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The link check's pause; while a child waits there for a person, its clock
// stops.
constexpr std::string_view kLinkPrompt = "Reverse link check failed. Continue?";

// What the child sends on the verdict pipe when the part returned: a 'V'
// and three flag bytes (passed, links sound, leaked); or an 'X' and the
// text of the exception that left the part. Anything else, or nothing, means
// that the child ended some other way.
constexpr char kVerdict = 'V';
constexpr char kException = 'X';

const char* signalName(int signal) {
  switch (signal) {
    case SIGABRT:
      return "SIGABRT";
    case SIGALRM:
      return "SIGALRM";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGHUP:
      return "SIGHUP";
    case SIGILL:
      return "SIGILL";
    case SIGINT:
      return "SIGINT";
    case SIGKILL:
      return "SIGKILL";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGSYS:
      return "SIGSYS";
    case SIGTERM:
      return "SIGTERM";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
    default:
      return nullptr;
  }
}

bool leakedSinceStart() {
#ifdef SYMTAB_GRADER_LSAN
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

void flushEverything() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
}

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// The child's standard output: everything goes on to `inner` as before,
// and at each flush what was written since the last one is copied to `copy`,
// the grader's record of the part's output. A flush comes with every endl,
// every prompt and every read of std::cin (tied to std::cout), so the copy
// holds whatever reached standard output when the child dies.
class CopyingBuffer final : public std::streambuf {
 public:
  CopyingBuffer(std::streambuf* _inner, int _copy)
      : inner(_inner), copy(_copy) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    pending += traits_type::to_char_type(c);
    return inner->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending.append(s, static_cast<std::size_t>(n));
    return inner->sputn(s, n);
  }
  int sync() override {
    const int result = inner->pubsync();
    writeAll(copy, pending);
    pending.clear();
    return result;
  }

 private:
  std::streambuf* inner;
  int copy;
  std::string pending;
};

// The child's side: runs the part, sends its verdict on `verdict`, and
// leaves without running exit handlers or static destructors, which belong
// to the grader. Standard output stays the grader's own, so the part writes
// its lines straight to it.
[[noreturn]] void runChild(const std::function<grading::Verdict()>& part,
                           bool ownGroup, int copy, int verdict) {
  if (ownGroup) {
    ::setpgid(0, 0);
  }
  CopyingBuffer copying(std::cout.rdbuf(), copy);
  std::cout.rdbuf(&copying);
  // As in testMe(): a table's own prompt shows before its read even when
  // the table forgot to flush it.
  std::cin.tie(&std::cout);
  std::string record;
  try {
    const grading::Verdict v = part();
    std::cout.flush();
    const bool leaked = leakedSinceStart();
    record = {kVerdict, static_cast<char>(v.passed),
              static_cast<char>(v.linksSound), static_cast<char>(leaked)};
  } catch (const std::exception& e) {
    record = std::string(1, kException) + e.what();
  } catch (...) {
    record = std::string(1, kException);
  }
  flushEverything();
  writeAll(verdict, record);
  ::_exit(0);
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// Appends what can be read from `from` now, without waiting.
void drain(int from, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    into.append(buffer, static_cast<std::size_t>(n));
  }
}

bool endsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() &&
         std::string_view(text).substr(text.size() - end.size()) == end;
}

// The copy pipe is read every so often rather than at each of the child's
// flushes, which come once a line: waking for each would cost more than the
// part itself. The pipe is made large, so a chatty child seldom waits.
constexpr int kCopyIntervalMs = 10;
constexpr int kCopyPipeBytes = 1 << 20;

bool isVerdict(const std::string& record) {
  return record.size() == 4 && record[0] == kVerdict;
}

// Waits until the child has sent its verdict, or has ended (its end of the
// verdict pipe closes), collecting the copy of its output meanwhile.
// Returns false when `deadline` passes first. At a terminal, time spent
// waiting at the link check's prompt is added to the deadline.
bool awaitEnd(int verdictFrom, int copyFrom, Clock::time_point deadline,
              bool pauseAtPrompt, std::string& record, std::string& output) {
  for (;;) {
    const bool waitingForReply = pauseAtPrompt && endsWith(output, kLinkPrompt);
    const int left =
        waitingForReply ? kCopyIntervalMs : millisecondsUntil(deadline);
    if (left == 0) {
      return false;
    }
    const Clock::time_point waitStart = Clock::now();
    pollfd fd{verdictFrom, POLLIN, 0};
    const int ready = ::poll(&fd, 1, std::min(left, kCopyIntervalMs));
    if (waitingForReply) {
      deadline += Clock::now() - waitStart;
    }
    drain(copyFrom, output);
    if (ready > 0) {
      char buffer[512];
      const ssize_t n = ::read(verdictFrom, buffer, sizeof buffer);
      if (n > 0) {
        record.append(buffer, static_cast<std::size_t>(n));
      }
      if (n == 0 || isVerdict(record) ||
          (n < 0 && errno != EINTR && errno != EAGAIN)) {
        return true;
      }
    }
  }
}

// Collects the child's status; false when `deadline` passes first.
bool reap(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      return true;
    }
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

std::string describeEnd(int status) {
  std::ostringstream line;
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = signalName(signal);
    line << "   ended by signal ";
    if (name != nullptr) {
      line << name << " (" << strsignal(signal) << ')';
    } else {
      line << signal;
    }
  } else {
    line << "   ended with exit status " << WEXITSTATUS(status);
  }
  return line.str();
}

std::string failure(const char* what) {
  return std::string("   could not be run: ") + what + ": " +
         std::strerror(errno);
}

}  // namespace

IsolatedRunner::IsolatedRunner(std::chrono::milliseconds _timeLimit,
                               std::function<void(const std::string&)> _heard)
    : timeLimit(_timeLimit), heard(std::move(_heard)) {}

void IsolatedRunner::prepareStdin() { std::setvbuf(stdin, nullptr, _IONBF, 0); }

IsolatedRunner::~IsolatedRunner() { reapFinishing(0); }

void IsolatedRunner::reapFinishing(int options) {
  std::vector<pid_t> still;
  for (const pid_t pid : finishing) {
    int status = 0;
    pid_t done = 0;
    do {
      done = ::waitpid(pid, &status, options);
    } while (done < 0 && errno == EINTR);
    if (done == 0) {
      still.push_back(pid);
    }
  }
  finishing.swap(still);
}

grading::PartOutcome IsolatedRunner::run(
    const std::function<grading::Verdict()>& part) {
  reapFinishing(WNOHANG);
  leaked = false;
  output.clear();
  int copy[2] = {-1, -1};
  int verdict[2] = {-1, -1};
  if (::pipe2(copy, O_CLOEXEC) != 0) {
    return {false, {}, failure("pipe")};
  }
  if (::pipe2(verdict, O_CLOEXEC) != 0) {
    const std::string line = failure("pipe");
    ::close(copy[0]);
    ::close(copy[1]);
    return {false, {}, line};
  }
  ::fcntl(copy[0], F_SETPIPE_SZ, kCopyPipeBytes);  // a smaller one only waits
  ::fcntl(copy[0], F_SETFL, O_NONBLOCK);
  // At a terminal the child stays in the grader's process group, the one
  // that may read the terminal; elsewhere it gets a group of its own, so the
  // time limit also ends whatever it started.
  const bool atTerminal = ::isatty(STDIN_FILENO) != 0;
  flushEverything();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(copy[0]);
    ::close(verdict[0]);
    runChild(part, !atTerminal, copy[1], verdict[1]);
  }
  ::close(copy[1]);
  ::close(verdict[1]);
  if (pid < 0) {
    const std::string line = failure("fork");
    ::close(copy[0]);
    ::close(verdict[0]);
    return {false, {}, line};
  }
  if (!atTerminal) {
    ::setpgid(pid, pid);  // also here, so the group exists before any kill
  }
  const Clock::time_point deadline = Clock::now() + timeLimit;
  std::string record;
  bool inTime =
      awaitEnd(verdict[0], copy[0], deadline, atTerminal, record, output);
  int status = 0;
  if (inTime && isVerdict(record)) {
    // All that is left for the child is to end; the next part need not wait
    // for that.
    finishing.push_back(pid);
  } else {
    inTime = inTime && reap(pid, deadline, status);
    if (!inTime) {
      ::kill(atTerminal ? pid : -pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    if (!atTerminal) {
      ::kill(-pid, SIGKILL);  // whatever the part left running
    }
  }
  drain(copy[0], output);
  ::close(copy[0]);
  ::close(verdict[0]);
  if (heard) {
    heard(output);
  }

  // The line that says how a part ended starts a line of its own.
  const std::string lineStart =
      output.empty() || output.back() == '\n' ? "" : "\n";
  if (!inTime) {
    std::ostringstream line;
    line << lineStart << "   ran out of time: stopped after "
         << std::chrono::duration<double>(timeLimit).count() << " seconds";
    return {false, {}, line.str()};
  }
  if (isVerdict(record)) {
    leaked = record[3] != 0;
    return {true, {record[1] != 0, record[2] != 0}, {}};
  }
  const bool returned = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (returned && !record.empty() && record[0] == kException) {
    return {
        false, {}, lineStart + "   ended by an exception: " + record.substr(1)};
  }
  return {false, {}, lineStart + describeEnd(status)};
}
