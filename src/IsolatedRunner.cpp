#include "IsolatedRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>
#include <string_view>
#include <thread>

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
    case SIGABRT: return "SIGABRT";
    case SIGALRM: return "SIGALRM";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGHUP: return "SIGHUP";
    case SIGILL: return "SIGILL";
    case SIGINT: return "SIGINT";
    case SIGKILL: return "SIGKILL";
    case SIGPIPE: return "SIGPIPE";
    case SIGQUIT: return "SIGQUIT";
    case SIGSEGV: return "SIGSEGV";
    case SIGSYS: return "SIGSYS";
    case SIGTERM: return "SIGTERM";
    case SIGTRAP: return "SIGTRAP";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    default: return nullptr;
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

// The child's side: runs the part with standard output on `out`, sends the
// verdict on `verdict`, and leaves without running exit handlers or static
// destructors, which belong to the grader.
[[noreturn]] void runChild(const std::function<grading::Verdict()>& part,
                           bool ownGroup, int out, int verdict) {
  if (ownGroup) {
    ::setpgid(0, 0);
  }
  ::dup2(out, STDOUT_FILENO);
  ::close(out);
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

// Copies what the child writes to standard output until the pipe ends.
// Returns false when `deadline` passes first. `lastByte` is the last byte
// copied (0 for none).
bool relay(int from, Clock::time_point deadline, bool pauseAtPrompt,
           char& lastByte) {
  std::string tail;  // the last bytes copied, as long as the prompt
  for (;;) {
    const bool waitingForReply =
        pauseAtPrompt && std::string_view(tail) == kLinkPrompt;
    const int timeout = waitingForReply ? -1 : millisecondsUntil(deadline);
    if (timeout == 0) {
      return false;
    }
    const Clock::time_point waitStart = Clock::now();
    pollfd fd{from, POLLIN, 0};
    const int ready = ::poll(&fd, 1, timeout);
    if (waitingForReply) {
      deadline += Clock::now() - waitStart;
    }
    if (ready <= 0) {
      if (ready < 0 && errno != EINTR) {
        return true;
      }
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return true;
    }
    const auto count = static_cast<std::size_t>(n);
    std::cout.write(buffer, n);
    std::cout.flush();
    lastByte = buffer[count - 1];
    tail.append(buffer, count);
    if (tail.size() > kLinkPrompt.size()) {
      tail.erase(0, tail.size() - kLinkPrompt.size());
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
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

std::string readVerdict(int from) {
  std::string record;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return record;
    }
    record.append(buffer, static_cast<std::size_t>(n));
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

IsolatedRunner::IsolatedRunner(std::chrono::milliseconds _timeLimit)
    : timeLimit(_timeLimit) {}

void IsolatedRunner::prepareStdin() {
  std::setvbuf(stdin, nullptr, _IONBF, 0);
}

grading::PartOutcome IsolatedRunner::run(
    const std::function<grading::Verdict()>& part) {
  leaked = false;
  int out[2] = {-1, -1};
  int verdict[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    return {false, {}, failure("pipe")};
  }
  if (::pipe2(verdict, O_CLOEXEC) != 0) {
    const std::string line = failure("pipe");
    ::close(out[0]);
    ::close(out[1]);
    return {false, {}, line};
  }
  // At a terminal the child stays in the grader's process group, the one
  // that may read the terminal; elsewhere it gets a group of its own, so the
  // time limit also ends whatever it started.
  const bool atTerminal = ::isatty(STDIN_FILENO) != 0;
  flushEverything();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::close(verdict[0]);
    runChild(part, !atTerminal, out[1], verdict[1]);
  }
  ::close(out[1]);
  ::close(verdict[1]);
  if (pid < 0) {
    const std::string line = failure("fork");
    ::close(out[0]);
    ::close(verdict[0]);
    return {false, {}, line};
  }
  if (!atTerminal) {
    ::setpgid(pid, pid);  // also here, so the group exists before any kill
  }
  const Clock::time_point deadline = Clock::now() + timeLimit;
  char lastByte = '\n';
  int status = 0;
  const bool inTime = relay(out[0], deadline, atTerminal, lastByte) &&
                      reap(pid, deadline, status);
  if (!inTime) {
    ::kill(atTerminal ? pid : -pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  if (!atTerminal) {
    ::kill(-pid, SIGKILL);  // whatever the part left running
  }
  ::close(out[0]);
  ::fcntl(verdict[0], F_SETFL, O_NONBLOCK);
  const std::string record = readVerdict(verdict[0]);
  ::close(verdict[0]);

  // The line that says how a part ended starts a line of its own.
  const std::string lineStart = lastByte == '\n' ? "" : "\n";
  if (!inTime) {
    std::ostringstream line;
    line << lineStart << "   ran out of time: stopped after "
         << std::chrono::duration<double>(timeLimit).count() << " seconds";
    return {false, {}, line.str()};
  }
  const bool returned = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (returned && record.size() == 4 && record[0] == kVerdict) {
    leaked = record[3] != 0;
    return {true, {record[1] != 0, record[2] != 0}, {}};
  }
  if (returned && !record.empty() && record[0] == kException) {
    return {false, {},
            lineStart + "   ended by an exception: " + record.substr(1)};
  }
  return {false, {}, lineStart + describeEnd(status)};
}
