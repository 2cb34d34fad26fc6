#include "HostRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <streambuf>
#include <utility>

#include "RemoteTable.h"
#include "SysIo.h"

namespace {

using Clock = std::chrono::steady_clock;
using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;
using hostproto::Status;

// "ended by signal SIGSEGV (Segmentation fault)", "ended with exit status 3".
std::string howItEnded(int status) {
  std::ostringstream line;
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = ::sigabbrev_np(signal);
    line << "ended by signal ";
    if (name != nullptr) {
      line << "SIG" << name << " (" << ::sigdescr_np(signal) << ')';
    } else {
      line << signal;
    }
  } else {
    line << "ended with exit status " << WEXITSTATUS(status);
  }
  return line.str();
}

std::string seconds(std::chrono::milliseconds time) {
  std::ostringstream text;
  text << std::chrono::duration<double>(time).count();
  return text.str();
}

// std::cout's buffer for the length of a part: passes everything on and
// remembers whether the report stands at the start of a line, so that the
// line saying how a part ended never glues onto the table's last words.
class LineTracker final : public std::streambuf {
 public:
  explicit LineTracker(std::ostream& _stream)
      : stream(_stream), inner(_stream.rdbuf(this)) {}
  ~LineTracker() override { stream.rdbuf(inner); }
  LineTracker(const LineTracker&) = delete;
  LineTracker& operator=(const LineTracker&) = delete;

  bool atLineStart() const { return lineStart; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    lineStart = traits_type::to_char_type(c) == '\n';
    return inner->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > 0) {
      lineStart = s[n - 1] == '\n';
    }
    return inner->sputn(s, n);
  }
  int sync() override { return inner->pubsync(); }

 private:
  std::ostream& stream;
  std::streambuf* inner;
  bool lineStart = true;
};

// Hides what is written to a stream while it is on.
class Quiet final : public std::streambuf {
 public:
  explicit Quiet(std::ostream& _stream) : stream(_stream) {}
  ~Quiet() override { off(); }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

  void on() {
    if (hidden == nullptr) {
      hidden = stream.rdbuf(this);
    }
  }
  void off() {
    if (hidden != nullptr) {
      stream.rdbuf(hidden);
      hidden = nullptr;
    }
  }

 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char* /*s*/, std::streamsize n) override {
    return n;
  }

 private:
  std::ostream& stream;
  std::streambuf* hidden = nullptr;
};

// One of the host's output streams: what arrives is passed on to `to` up to
// the grader's limit, and the rest is counted.
struct Relay {
  int fd = -1;
  // Where the bytes go: the stream's buffer as it was when the part began,
  // so that the table's words are shown even once the suite's are not.
  std::streambuf* to = nullptr;
  std::size_t passed = 0;
  std::size_t leftOut = 0;
  std::string copy;  // for a stream whose text the grader reads itself
  bool keepCopy = false;

  void take(const std::string& bytes) {
    const std::size_t room = HostRunner::kOutputLimit - passed;
    const std::size_t now = std::min(room, bytes.size());
    if (now > 0) {
      to->sputn(bytes.data(), static_cast<std::streamsize>(now));
      to->pubsync();
      if (keepCopy) {
        copy.append(bytes, 0, now);
      }
      passed += now;
    }
    leftOut += bytes.size() - now;
  }

  // Reads what the stream holds now; false at its end.
  bool pull() {
    if (fd < 0) {
      return false;
    }
    std::string bytes;
    const long n = sysio::readAvailable(fd, bytes, 1 << 20);
    if (!bytes.empty()) {
      take(bytes);
    }
    if (n < 0) {
      ::close(fd);
      fd = -1;
      return false;
    }
    return true;
  }

  ~Relay() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

bool isBoolean(Op op) {
  switch (op) {
    case Op::kInsertKeyVal:
    case Op::kDeleteKey:
    case Op::kContainsKey:
    case Op::kIsEmpty:
    case Op::kTestLinks:
      return true;
    default:
      return false;
  }
}

// "SymbolTable.cpp:63" of a sanitizer's "/any folder/SymbolTable.cpp:63:5":
// the source file's own name, whatever the folders' names hold, and its
// line; empty when `text` names no C++ source.
std::string sourcePlace(const std::string& text) {
  std::size_t extensionEnd = std::string::npos;
  for (const char* extension : {".cpp:", ".cc:", ".cxx:", ".hpp:", ".h:"}) {
    const std::size_t at = text.rfind(extension);
    if (at != std::string::npos &&
        (extensionEnd == std::string::npos ||
         at + std::strlen(extension) > extensionEnd)) {
      extensionEnd = at + std::strlen(extension);
    }
  }
  if (extensionEnd == std::string::npos) {
    return {};
  }
  std::size_t lineEnd = extensionEnd;
  while (lineEnd < text.size() && text[lineEnd] >= '0' &&
         text[lineEnd] <= '9') {
    ++lineEnd;
  }
  const std::size_t slash = text.rfind('/', extensionEnd);
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return text.substr(nameStart, lineEnd - nameStart);
}

// The function of a frame, "SymbolTable::deleteKey" of
// "SymbolTable::deleteKey(std::__cxx11::basic_string<...> const&) /path":
// up to its parameters, which the table's own words leave out.
std::string frameFunction(const std::string& frame) {
  int depth = 0;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const char c = frame[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (depth == 0 && (c == ' ' || c == '(')) {
      if (c == '(' && frame.compare(i, 3, "()(") == 0 && i >= 8 &&
          frame.compare(i - 8, 8, "operator") == 0) {
        return frame.substr(0, i + 2);
      }
      return frame.substr(0, i);
    }
  }
  return frame;
}

// The line that a sanitizer's report on standard error comes down to: its
// kind of error and the first frame in the table's own sources, as
// "   ERROR: AddressSanitizer: heap-use-after-free in SymbolTable::deleteKey
// at SymbolTable.cpp:63".
std::string sanitizerFinding(const std::string& errors) {
  std::istringstream lines(errors);
  std::string line;
  std::string finding;
  std::string frame;
  while (std::getline(lines, line)) {
    if (finding.empty()) {
      const std::size_t asan = line.find("ERROR: AddressSanitizer: ");
      const std::size_t ubsan = line.find(": runtime error: ");
      if (asan != std::string::npos) {
        finding = line.substr(asan);
        // The addresses after the kind of error change from run to run.
        const std::size_t on = finding.find(" on address ");
        const std::size_t pc = finding.find(" at pc ");
        finding = finding.substr(0, std::min(on, pc));
      } else if (ubsan != std::string::npos &&
                 line.find("LeakSanitizer") == std::string::npos) {
        const std::string place = sourcePlace(line.substr(0, ubsan + 1));
        finding = "UndefinedBehaviorSanitizer: " + line.substr(ubsan + 2) +
                  (place.empty() ? "" : " at " + place);
        break;
      }
      continue;
    }
    // "    #1 0x5555 in SymbolTable::deleteKey(...) /path/SymbolTable.cpp:12"
    const std::size_t in = line.find(" in ");
    if (line.find('#') != std::string::npos && in != std::string::npos &&
        line.find("TableHost.cpp") == std::string::npos &&
        line.find("ChainReader.h") == std::string::npos &&
        line.find("/usr/") == std::string::npos &&
        line.find("libsanitizer") == std::string::npos) {
      const std::string where = line.substr(in + 4);
      const std::string place = sourcePlace(where);
      if (!place.empty()) {
        frame = frameFunction(where) + " at " + place;
        break;
      }
    }
  }
  if (finding.empty()) {
    return {};
  }
  return "   " + finding + (frame.empty() ? "" : " in " + frame);
}

bool sanitizerFoundLeaks(const std::string& errors) {
  return errors.find("ERROR: LeakSanitizer: detected memory leaks") !=
         std::string::npos;
}

// AddressSanitizer's allocator never throws std::bad_alloc: it reports and
// ends the program instead.
bool sanitizerRanOutOfMemory(const std::string& errors) {
  for (const char* report : {"AddressSanitizer: hard rss limit exhausted",
                             "AddressSanitizer: allocator is out of memory",
                             "AddressSanitizer: out of memory",
                             "AddressSanitizer: requested allocation size",
                             "AddressSanitizer: allocation-size-too-big"}) {
    if (errors.find(report) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

// One part's host: the protocol's socket, the two output relays and the
// clocks. Every way a host can fail to answer ends up in end(), which marks
// the part ended and leaves the line that says how.
class HostRunner::Part final : public RemoteHost {
 public:
  Part(HostLauncher& _launcher, const Settings& _settings)
      : launcher(_launcher),
        settings(_settings),
        deadline(Clock::now() + _settings.wallLimit) {
    output.to = std::cout.rdbuf();
    errors.to = std::cerr.rdbuf();
    errors.keepCopy = true;
  }
  ~Part() override {
    if (channel >= 0) {
      ::close(channel);
    }
  }
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  // Starts the host and waits for its first word; false when it ended
  // before, with the ending set.
  bool start() {
    int out[2];
    int err[2];
    int sockets[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
      return fail(std::string("   could not be run: ") + std::strerror(errno));
    }
    const bool sent =
        launcher.startHost(STDIN_FILENO, out[1], err[1], sockets[1]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(sockets[1]);
    output.fd = out[0];
    errors.fd = err[0];
    channel = sockets[0];
    for (const int fd : {out[0], err[0], channel}) {
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    if (!sent) {
      return fail("   could not be run: the table's launcher was ended");
    }
    Reply hello;
    serving = false;
    if (!await(hello, true)) {
      return false;
    }
    if (hello.status != Status::kHello || hello.value != hostproto::kVersion) {
      return fail(
          "   ended before it could serve the suite: its first "
          "words were no greeting of the table host");
    }
    serving = true;
    return true;
  }

  std::optional<Reply> call(const Request& request) override {
    if (partEnded) {
      return std::nullopt;
    }
    // The host speaks only when asked: bytes before a request are the
    // table's, written on the host's socket.
    readChannel();
    if (!pending.empty()) {
      fail("   broke the table host's protocol: it spoke unasked");
      return std::nullopt;
    }
    unsigned char
        bytes[hostproto::kRequestHeaderBytes + hostproto::kMaxKeyBytes];
    const std::size_t length = hostproto::encode(request, bytes);
    const std::string operation = describeRequest(request);
    during = operation.empty() ? "" : " in " + operation;
    output.keepCopy = request.op == Op::kPrintMe;
    output.copy.clear();
    if (!sendAll(bytes, length)) {
      // The host closed its end: it has ended, or is ending.
      awaitEnd();
      return std::nullopt;
    }
    Reply reply;
    if (!await(reply, false) || !valid(request, reply)) {
      return std::nullopt;
    }
    during.clear();
    return reply;
  }

  std::string listing() const override { return output.copy; }

  void finding(std::string line) override {
    findings.push_back(std::move(line));
  }

  // The suite's lines of the part are shown again (see fail()).
  void unmute() { quiet.off(); }

  // After the part's last operation: asks the host to end as a program
  // ends, so a sanitizer can look for leaks, then ends whatever is left.
  void finish(bool waitForExit) {
    if (!partEnded) {
      Request quit;
      quit.op = Op::kQuit;
      const std::optional<Reply> reply = call(quit);
      if (reply && waitForExit) {
        awaitExit();
      }
    }
    const int status = launcher.endPart();
    if (hostStatus < 0) {
      hostStatus = status;
    }
    output.pull();
    errors.pull();
  }

  grading::PartOutcome outcome(grading::Verdict verdict,
                               bool atLineStart) const {
    grading::PartOutcome result;
    result.finished = !partEnded;
    result.verdict = verdict;
    if (!result.finished) {
      result.ending = (atLineStart ? "" : "\n") + ending;
    }
    const std::string sanitizer = sanitizerFinding(errors.copy);
    if (!sanitizer.empty()) {
      result.notes.push_back(sanitizer);
    }
    if (output.leftOut > 0) {
      result.notes.push_back("   (" + std::to_string(output.leftOut) +
                             " more bytes of the table's output were left "
                             "out of this report)");
    }
    result.findings = findings;
    result.leaked = sanitizerFoundLeaks(errors.copy);
    result.errors = errors.copy;
    if (errors.leftOut > 0) {
      result.errors += "\n(" + std::to_string(errors.leftOut) +
                       " more bytes of standard error were left out)\n";
    }
    if (settings.strict && !findings.empty()) {
      result.verdict = grading::Verdict{};
    }
    return result;
  }

 private:
  // Ends the part: the line says how. The suite's test goes on to its end
  // on the grader's model of the table, so that it makes its random draws,
  // but none of its lines are shown after this.
  bool fail(std::string line) {
    if (!partEnded) {
      ending = std::move(line) + during;
      partEnded = true;
      quiet.on();
    }
    return false;
  }

  bool sendAll(const unsigned char* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n =
          ::send(channel, bytes + done, length - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        pollfd fd{channel, POLLOUT, 0};
        ::poll(&fd, 1, 10);
        if (Clock::now() >= deadline) {
          return fail(outOfWallTime());
        }
        continue;
      }
      if (n <= 0) {
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::string outOfWallTime() const {
    return "   ran out of time: stopped after " + seconds(settings.wallLimit) +
           " seconds by the clock";
  }

  // A host that ends now: how, in the report's words.
  std::string endedLine(int status) const {
    if (status < 0) {
      return "   ended without a word";
    }
    if (!serving) {
      return "   ended before it could serve the suite: " + howItEnded(status);
    }
    if (settings.launcher.limits.sanitized &&
        sanitizerRanOutOfMemory(errors.copy)) {
      return outOfMemory();
    }
    return "   " + howItEnded(status);
  }

  std::string outOfMemory() const {
    return "   ran out of memory: it needed more than the limit of " +
           std::to_string(settings.launcher.limits.memoryMegabytes) + " MB";
  }

  // Reads the socket into `pending`; false once the host closed it.
  bool readChannel() {
    for (;;) {
      unsigned char bytes[512];
      const ssize_t n = ::recv(channel, bytes, sizeof bytes, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return true;
      }
      if (n == 0) {
        return false;
      }
      pending.append(reinterpret_cast<const char*>(bytes),
                     static_cast<std::size_t>(n));
      if (pending.size() >
          hostproto::kReplyHeaderBytes + hostproto::kMaxTextBytes) {
        return true;  // a reply is never this long; parse() says so
      }
    }
  }

  enum class Parsed { kIncomplete, kComplete, kMalformed };

  Parsed parse(Reply& reply) {
    if (pending.size() < hostproto::kReplyHeaderBytes) {
      return Parsed::kIncomplete;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(pending.data());
    if (!hostproto::decodeHeader(bytes, reply)) {
      return Parsed::kMalformed;
    }
    const std::size_t length = hostproto::kReplyHeaderBytes + reply.textLength;
    if (pending.size() < length) {
      return Parsed::kIncomplete;
    }
    std::memcpy(reply.text, bytes + hostproto::kReplyHeaderBytes,
                reply.textLength);
    // Nothing may follow a reply: the host speaks only when asked.
    if (pending.size() > length) {
      return Parsed::kMalformed;
    }
    pending.clear();
    return Parsed::kComplete;
  }

  // Waits for one reply, passing the host's output on meanwhile. False, with
  // the ending set, when the part ends instead.
  bool await(Reply& reply, bool greeting) {
    bool channelOpen = true;
    for (;;) {
      if (channelOpen) {
        channelOpen = readChannel();
      }
      const Parsed parsed = parse(reply);
      if (parsed == Parsed::kMalformed) {
        return fail(
            "   broke the table host's protocol: its reply was no "
            "reply of the host's");
      }
      if (parsed == Parsed::kComplete) {
        // Whatever the host wrote before its reply is in the pipes now.
        output.pull();
        errors.pull();
        if (!greeting && reply.status == Status::kHello) {
          return fail("   broke the table host's protocol: it greeted again");
        }
        return true;
      }
      if (!channelOpen) {
        awaitEnd();
        return false;
      }
      if (!waitForHost()) {
        return false;
      }
    }
  }

  // One wait on everything the host may do next; false once the part has
  // ended.
  bool waitForHost() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) {
      return fail(outOfWallTime());
    }
    std::cout.flush();  // a prompt of the table's must show before its read
    pollfd fds[4] = {{channel, POLLIN, 0},
                     {output.fd, POLLIN, 0},
                     {errors.fd, POLLIN, 0},
                     {launcher.eventFd(), POLLIN, 0}};
    const int ready = ::poll(fds, 4, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno != EINTR) {
      return fail(std::string("   could not be run: ") + std::strerror(errno));
    }
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      output.pull();
    }
    if ((fds[2].revents & (POLLIN | POLLHUP)) != 0) {
      errors.pull();
    }
    if ((fds[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      return onEvent(launcher.readEvent());
    }
    return true;
  }

  bool onEvent(const LauncherEvent& event) {
    switch (event.kind) {
      case LauncherEvent::kExited:
        hostStatus = event.status;
        // A reply it sent before it ended still counts.
        readChannel();
        if (!pending.empty()) {
          return true;
        }
        output.pull();
        errors.pull();
        return fail(endedLine(event.status));
      case LauncherEvent::kOutOfTime:
        output.pull();
        errors.pull();
        return fail("   ran out of time: stopped after " +
                    seconds(std::chrono::milliseconds(
                        settings.launcher.limits.cpuMilliseconds)) +
                    " seconds");
      case LauncherEvent::kFailed:
        return fail(std::string("   could not be run: ") +
                    std::strerror(event.status));
      case LauncherEvent::kNone:
        return fail("   could not be run: the table's launcher was ended");
      default:
        return true;
    }
  }

  // The host closed its socket: waits for the launcher to say how it ended.
  void awaitEnd() {
    while (!partEnded) {
      if (hostStatus >= 0) {
        fail(endedLine(hostStatus));
        return;
      }
      waitForHost();
    }
  }

  // After `quit`: waits until the host has ended, for its last words on
  // standard error, such as a leak report.
  void awaitExit() {
    while (hostStatus < 0 && !partEnded) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) {
        return;
      }
      pollfd fds[3] = {{output.fd, POLLIN, 0},
                       {errors.fd, POLLIN, 0},
                       {launcher.eventFd(), POLLIN, 0}};
      ::poll(fds, 3, static_cast<int>(left.count()) + 1);
      output.pull();
      errors.pull();
      if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const LauncherEvent event = launcher.readEvent();
        if (event.kind == LauncherEvent::kExited) {
          hostStatus = event.status;
        } else if (event.kind == LauncherEvent::kNone ||
                   event.kind == LauncherEvent::kOutOfTime) {
          return;
        }
      }
    }
  }

  // A reply that does not fit its request ends the part: the table wrote on
  // the host's socket, or the host lost its way.
  bool valid(const Request& request, const Reply& reply) {
    switch (reply.status) {
      case Status::kDone:
        break;
      case Status::kException: {
        // The operation goes before the exception's own words.
        std::string line = "   ended by an exception" + during + ": " +
                           std::string(reply.text, reply.textLength);
        during.clear();
        return fail(std::move(line));
      }
      case Status::kOutOfMemory:
        return fail(outOfMemory());
      case Status::kRefused:
        return fail(
            "   broke the table host's protocol: the host refused "
            "the request (" +
            std::string(reply.text, reply.textLength) + ")");
      default:
        return fail(
            "   broke the table host's protocol: its reply was no "
            "reply of the host's");
    }
    const bool outOfRange =
        (isBoolean(request.op) && reply.value != 0 && reply.value != 1) ||
        (request.op == Op::kBuild &&
         (reply.value < 0 ||
          static_cast<std::uint32_t>(reply.value) >= hostproto::kMaxTables));
    if (outOfRange) {
      return fail(
          "   broke the table host's protocol: its reply was no "
          "reply of the host's");
    }
    return true;
  }

  HostLauncher& launcher;
  const Settings& settings;
  const Clock::time_point deadline;
  int channel = -1;
  Relay output;
  Relay errors;
  std::string pending;  // bytes of a reply not yet complete
  bool serving = false;
  bool partEnded = false;
  std::string ending;
  // " in containsKey(\"a\")" while the host serves that operation: where an
  // ending that comes meanwhile happened.
  std::string during;
  int hostStatus = -1;
  std::vector<std::string> findings;
  Quiet quiet{std::cout};
};

HostRunner::HostRunner(Settings _settings) : settings(std::move(_settings)) {}

HostRunner::~HostRunner() = default;

bool HostRunner::prepare(std::string& error, std::string& notice) {
  launcher.reset(HostLauncher::open(settings.launcher, error, notice));
  return launcher != nullptr;
}

grading::PartOutcome HostRunner::run(
    const std::function<grading::Verdict()>& part) {
  std::string error;
  if (!launcher || !launcher->alive()) {
    // A launcher that went away (without a sandbox, a table may end it) is
    // started again for the next part.
    std::string notice;
    launcher.reset();  // and with it whatever the lost one left behind
    launcher.reset(HostLauncher::open(settings.launcher, error, notice));
  }
  std::cout.flush();
  if (!launcher) {
    // No host: the part runs on the grader's model alone, unseen, for its
    // random draws.
    {
      Quiet quiet(std::cout);
      quiet.on();
      part();
    }
    grading::PartOutcome outcome;
    outcome.ending = "   could not be run: " + error;
    return outcome;
  }
  LineTracker lines(std::cout);
  Part host(*launcher, settings);
  host.start();
  RemoteHost::setCurrent(&host);
  const grading::Verdict verdict = part();
  RemoteHost::setCurrent(nullptr);
  host.unmute();
  host.finish(settings.launcher.limits.sanitized);
  std::cout.flush();
  return host.outcome(verdict, lines.atLineStart());
}
