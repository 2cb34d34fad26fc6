#include "run/HostRunner.h"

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
#include <string_view>
#include <utility>

#include "run/RemoteTable.h"
#include "sys/Io.h"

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

// The ending of the part that was running when the submission's time ran
// out, and of every part after it.
std::string outOfBudget(std::chrono::milliseconds budget) {
  return "   ran out of time: the submission's " + seconds(budget) +
         " seconds by the clock were spent";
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

// A table's bytes as text that cannot drive a terminal: each control byte
// but line feed and tab, a carriage return that no line feed follows, and
// the C1 controls as UTF-8 writes them become \xNN (\r for the carriage
// return). A byte that only the next one decides is held until it comes.
class ControlEscaper {
 public:
  std::string escape(const std::string& bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (const char c : bytes) {
      if (holding) {
        holding = false;
        if (isC1Second(held, c)) {
          shown += escaped(held);
          shown += escaped(c);
          continue;
        }
        shown +=
            held == '\r' && c != '\n' ? escaped(held) : std::string(1, held);
      }
      if (c == '\r' || c == kC1First) {
        held = c;
        holding = true;
      } else if (isControl(c)) {
        shown += escaped(c);
      } else {
        shown += c;
      }
    }
    return shown;
  }

  // At the stream's end: the held byte, as it stands alone.
  std::string finish() {
    if (!holding) {
      return {};
    }
    holding = false;
    return held == '\r' ? escaped(held) : std::string(1, held);
  }

 private:
  static constexpr char kC1First = '\xc2';

  static bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f;
  }
  static bool isC1Second(char first, char c) {
    const auto byte = static_cast<unsigned char>(c);
    return first == kC1First && byte >= 0x80 && byte <= 0x9f;
  }
  static std::string escaped(char c) {
    if (c == '\r') {
      return "\\r";
    }
    static const char kDigits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    return {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
  }

  char held = 0;
  bool holding = false;
};

// What the grader's own verdict lines begin with, after their blanks: the
// pass and fail lines, the running totals, the summary, the award and the
// score, and the tests' headers.
constexpr const char* kVerdictStarts[] = {"Passed Test",
                                          "Failed Test",
                                          "FAILED Test",
                                          "Total passed so far",
                                          "Total so far",
                                          "Summary:",
                                          "**** Your preliminary score",
                                          "Test #"};
// Begins a line of the table's that reads as one of the grader's: no line
// of the grader's begins so.
constexpr const char* kTableMark = "[table] ";
// Blanks that a line may begin with before it counts as the table's own.
constexpr std::size_t kMostBlanks = 256;

// Marks the lines of the table's output that read as the grader's verdict
// lines, so the report's verdicts are only ever the grader's. The start of a
// line that may still become one is held until it is told apart.
class VerdictMarker {
 public:
  // `lineStart`: whether the report stands at a line's start, for text that
  // does not go on a held line.
  std::string feed(const std::string& text, bool lineStart) {
    if (!deciding) {
      deciding = lineStart;
    }
    std::string shown;
    for (const char c : text) {
      if (!deciding) {
        shown += c;
        deciding = c == '\n';
        continue;
      }
      held += c;
      const Kind kind = classify(held);
      if (kind != Kind::kUndecided) {
        shown += (kind == Kind::kVerdict ? kTableMark : "") + held;
        held.clear();
        deciding = c == '\n';
      }
    }
    return shown;
  }

  // Before anything else is written: a held start of a line is shown now,
  // and marked, since the rest of its line may make it a verdict.
  std::string flush() {
    if (held.empty()) {
      return {};
    }
    std::string shown = kTableMark + held;
    held.clear();
    deciding = false;
    return shown;
  }

 private:
  enum class Kind { kUndecided, kVerdict, kTablesOwn };

  static Kind classify(const std::string& line) {
    const bool ended = line.back() == '\n';
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || start > kMostBlanks) {
      if (start > kMostBlanks) {
        return Kind::kVerdict;  // no line of the table's needs such a margin
      }
      return ended ? Kind::kTablesOwn : Kind::kUndecided;
    }
    const std::string_view words(line.data() + start, line.size() - start);
    bool undecided = false;
    for (const std::string_view verdict : kVerdictStarts) {
      if (words.substr(0, verdict.size()) == verdict) {
        return Kind::kVerdict;
      }
      undecided =
          undecided || (!ended && verdict.substr(0, words.size()) == words);
    }
    return undecided ? Kind::kUndecided : Kind::kTablesOwn;
  }

  std::string held;
  bool deciding = false;
};

// One of the host's output streams, shown as the table's words (escaped,
// and on standard output its verdict-like lines marked) up to the grader's
// bound. Past the bound nothing more is taken: the stream is closed, and the
// part is to end. Past the submission's bound what is taken is counted and
// not shown.
struct Relay {
  int fd = -1;
  // Where the bytes go: the stream's buffer as it was when the part began,
  // so that the table's words are shown even once the suite's are not.
  std::streambuf* to = nullptr;
  // Whether the report stands at a line's start, for the marker; none for
  // standard error, which is no part of the report.
  const LineTracker* lines = nullptr;
  // What all the submission's parts have shown of this stream.
  std::size_t* submissionShown = nullptr;
  std::size_t taken = 0;
  std::size_t leftOut = 0;  // past the submission's bound
  bool overflowed = false;
  std::string copy;  // for a stream whose text the grader reads itself
  bool keepCopy = false;
  ControlEscaper escaper;
  VerdictMarker marker;

  // Reads what the stream holds now; the number of bytes read, -1 at its
  // end.
  long pull() {
    if (fd < 0) {
      return -1;
    }
    std::string bytes;
    const long n = sys::readAvailable(fd, bytes, HostRunner::kOutputLimit);
    if (!bytes.empty()) {
      take(escaper.escape(bytes));
    }
    if (n < 0) {
      close();
    }
    return n;
  }

  // Shows the start of a line held back: before a prompt's read, or before
  // the suite writes.
  void flush() {
    if (lines != nullptr) {
      show(marker.flush());
    }
  }

  // At the part's end: what is left of the stream.
  void finish() {
    take(escaper.finish());
    flush();
  }

  void close() {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }

  ~Relay() { close(); }

 private:
  void take(const std::string& text) {
    show(lines != nullptr ? marker.feed(text, lines->atLineStart()) : text);
  }

  void show(const std::string& text) {
    if (text.empty() || overflowed) {
      return;
    }
    const std::size_t now =
        std::min(HostRunner::kOutputLimit - taken, text.size());
    const std::size_t visible =
        std::min(now, HostRunner::kSubmissionOutputLimit - *submissionShown);
    if (visible > 0) {
      to->sputn(text.data(), static_cast<std::streamsize>(visible));
      to->pubsync();
      *submissionShown += visible;
    }
    leftOut += now - visible;
    if (keepCopy) {
      copy.append(text, 0, now);
    }
    taken += now;
    if (now < text.size()) {
      overflowed = true;
      close();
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
  Part(HostLauncher& _launcher, const Settings& _settings,
       const LineTracker& lines, Submission& submission)
      : launcher(_launcher),
        settings(_settings),
        deadline(
            std::min(Clock::now() + _settings.wallLimit, submission.budgetEnd)),
        byBudget(deadline == submission.budgetEnd),
        inputEnded(submission.inputEnded) {
    output.to = std::cout.rdbuf();
    output.lines = &lines;
    output.submissionShown = &submission.outputShown;
    errors.to = std::cerr.rdbuf();
    errors.submissionShown = &submission.errorsShown;
    errors.keepCopy = true;
  }
  ~Part() override {
    closeFeed();
    if (channel >= 0) {
      ::close(channel);
    }
  }
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  // Starts the host and waits for its first word; false when it ended
  // before, with the ending set.
  bool start() {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int sockets[2] = {-1, -1};
    // The host's standard input: a stream socket, so that writing to a host
    // that has gone raises no SIGPIPE in the grader.
    int in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
      const int error = errno;
      for (const int fd : {out[0], out[1], err[0], err[1], sockets[0],
                           sockets[1], in[0], in[1]}) {
        if (fd >= 0) {
          ::close(fd);
        }
      }
      return fail(std::string("   could not be run: ") + std::strerror(error));
    }
    const bool sent = launcher.startHost(in[0], out[1], err[1], sockets[1]);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(sockets[1]);
    feed = in[1];
    output.fd = out[0];
    errors.fd = err[0];
    channel = sockets[0];
    for (const int fd : {out[0], err[0], channel, feed}) {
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
  // A host that ends otherwise than a sound one after that, in a static
  // destructor or at exit, gets a note.
  void finish() {
    if (!partEnded) {
      Request quit;
      quit.op = Op::kQuit;
      const std::optional<Reply> reply = call(quit);
      closeFeed();  // what reads now reads the end of the input
      if (reply) {
        noteEndAfterLastOperation(awaitExit());
      }
    }
    const int status = launcher.endPart();
    if (hostStatus < 0) {
      hostStatus = status;
    }
    cpuMilliseconds = launcher.partCpuMilliseconds();
    relayOutput();
    output.finish();
    errors.finish();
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
      result.memoryError = sanitizer.substr(sanitizer.find_first_not_of(' '));
    }
    result.cpuMilliseconds = cpuMilliseconds;
    if (output.leftOut > 0) {
      result.notes.push_back(
          "   (" + std::to_string(output.leftOut) +
          " more bytes of the table's output were left out of this report: "
          "its first " +
          std::to_string(HostRunner::kSubmissionOutputLimit >> 20) +
          " MiB over all tests are shown)");
    }
    if (!endAfterLastOperation.empty()) {
      result.notes.push_back(endAfterLastOperation);
    }
    result.findings = findings;
    result.leaked = sanitizerFoundLeaks(errors.copy);
    result.errors = errors.copy;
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

  std::string outOfCpuTime() const {
    return "   ran out of time: stopped after " +
           seconds(std::chrono::milliseconds(
               settings.launcher.limits.cpuMilliseconds)) +
           " seconds";
  }

  std::string outOfWallTime() const {
    if (byBudget) {
      return outOfBudget(settings.submissionLimit);
    }
    return "   ran out of time: stopped after " + seconds(settings.wallLimit) +
           " seconds by the clock";
  }

  // `stuck`: how the host was stopped when it did not end by itself.
  void noteEndAfterLastOperation(const std::string& stuck) {
    if (partEnded) {
      return;
    }
    if (!stuck.empty()) {
      endAfterLastOperation = "   after its last operation: " + stuck.substr(3);
      return;
    }
    if (hostStatus < 0) {
      return;
    }
    const bool sound = WIFEXITED(hostStatus) && WEXITSTATUS(hostStatus) == 0;
    // A sanitized host that found leaks ends so; the leak is noted apart.
    const bool leakReport =
        settings.launcher.limits.sanitized && sanitizerFoundLeaks(errors.copy);
    if (!sound && !leakReport) {
      endAfterLastOperation =
          "   after its last operation: " + howItEnded(hostStatus);
    }
  }

  // The part's output past the bound: the host is ended with the part.
  void checkBounds() {
    if (output.overflowed) {
      fail(tooMuch("standard output"));
    } else if (errors.overflowed) {
      fail(tooMuch("standard error"));
    }
  }

  static std::string tooMuch(const char* stream) {
    return std::string("   wrote more than ") +
           std::to_string(HostRunner::kOutputLimit >> 20) + " MiB to " +
           stream + ": stopped there";
  }

  // Reads both output streams; the byte count of standard output.
  long relayOutput() {
    const long n = output.pull();
    errors.pull();
    checkBounds();
    return n;
  }

  // The table reads standard input, which is dry: one line of the grader's
  // own is read and written to it once the grader's input has it.
  void wantLine() {
    output.flush();
    std::cout.flush();  // the table's prompt shows before its read
    if (inputEnded) {
      closeFeed();
    } else if (feed >= 0) {
      wantsLine = true;
    }
  }

  // Reads the grader's standard input by the byte, so that nothing past the
  // line stays with the host: the rest answers later prompts.
  void readLineByte() {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      return;
    }
    if (n == 1) {
      typed += c;
      if (c != '\n') {
        return;
      }
    } else {
      inputEnded = true;
    }
    unsent += typed;
    typed.clear();
    wantsLine = false;
    writeFeed();
  }

  void writeFeed() {
    while (!unsent.empty() && feed >= 0) {
      const ssize_t n =
          ::send(feed, unsent.data(), unsent.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        return;
      }
      if (n <= 0) {
        unsent.clear();  // the host has closed its input
        break;
      }
      unsent.erase(0, static_cast<std::size_t>(n));
    }
    if (inputEnded && unsent.empty()) {
      closeFeed();
    }
  }

  void closeFeed() {
    if (feed >= 0) {
      ::close(feed);
      feed = -1;
    }
    wantsLine = false;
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
        relayOutput();
        if (partEnded) {
          return false;
        }
        if (reply.status == Status::kWantsLine) {
          wantLine();
          continue;
        }
        output.flush();  // the suite writes next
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
    // Output that trickles in small writes waits a moment to gather, so
    // that a flood of tiny writes costs the grader few wakes.
    const Clock::time_point now = Clock::now();
    const bool gathering = now < gatherUntil;
    const auto gatherLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(gatherUntil -
                                                              now);
    const int fdOut = gathering ? -1 : output.fd;
    const int fdErr = gathering ? -1 : errors.fd;
    pollfd fds[6] = {
        {channel, POLLIN, 0},
        {fdOut, POLLIN, 0},
        {fdErr, POLLIN, 0},
        {launcher.eventFd(), POLLIN, 0},
        {wantsLine && unsent.empty() ? STDIN_FILENO : -1, POLLIN, 0},
        {unsent.empty() ? -1 : feed, POLLOUT, 0}};
    const auto wait =
        gathering ? std::min(left, gatherLeft + std::chrono::milliseconds(1))
                  : left;
    const int ready = ::poll(fds, 6, static_cast<int>(wait.count()) + 1);
    if (ready < 0 && errno != EINTR) {
      return fail(std::string("   could not be run: ") + std::strerror(errno));
    }
    if ((fds[1].revents | fds[2].revents) != 0) {
      const long n = relayOutput();
      if (n > 0 && n < kSmallRead) {
        gatherUntil = Clock::now() + kGatherTime;
      }
    } else if (gathering && Clock::now() >= gatherUntil) {
      relayOutput();
    }
    if (partEnded) {
      return false;
    }
    if ((fds[4].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      readLineByte();
    }
    if ((fds[5].revents & (POLLOUT | POLLHUP | POLLERR)) != 0) {
      writeFeed();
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
        relayOutput();
        return fail(endedLine(event.status));
      case LauncherEvent::kOutOfTime:
        relayOutput();
        return fail(outOfCpuTime());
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
  // Empty once it has ended; else the line of what stopped it.
  std::string awaitExit() {
    while (hostStatus < 0 && !partEnded) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) {
        return outOfWallTime();
      }
      pollfd fds[3] = {{output.fd, POLLIN, 0},
                       {errors.fd, POLLIN, 0},
                       {launcher.eventFd(), POLLIN, 0}};
      ::poll(fds, 3, static_cast<int>(left.count()) + 1);
      relayOutput();
      if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const LauncherEvent event = launcher.readEvent();
        if (event.kind == LauncherEvent::kExited) {
          hostStatus = event.status;
        } else if (event.kind == LauncherEvent::kOutOfTime) {
          return outOfCpuTime();
        } else if (event.kind == LauncherEvent::kNone) {
          return {};
        }
      }
    }
    return {};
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

  // Reads smaller than this gather for kGatherTime before the next.
  static constexpr long kSmallRead = 4096;
  static constexpr std::chrono::milliseconds kGatherTime{5};

  HostLauncher& launcher;
  const Settings& settings;
  const Clock::time_point deadline;
  const bool byBudget;  // the deadline is the submission's, not the part's
  bool& inputEnded;
  int channel = -1;
  int feed = -1;           // the host's standard input
  bool wantsLine = false;  // the table waits for a line of the grader's
  std::string typed;       // of the grader's input, read so far
  std::string unsent;      // of the input, for the host, not yet written
  Clock::time_point gatherUntil;
  std::string endAfterLastOperation;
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
  std::uint32_t cpuMilliseconds = 0;
  std::vector<std::string> findings;
  Quiet quiet{std::cout};
};

HostRunner::HostRunner(Settings _settings) : settings(std::move(_settings)) {}

HostRunner::~HostRunner() = default;

bool HostRunner::prepare(std::string& error, std::string& notice) {
  launcher.reset(HostLauncher::open(settings.launcher, error, notice));
  return launcher != nullptr;
}

bool HostRunner::sandboxed() const {
  return launcher != nullptr && launcher->sandboxed();
}

grading::PartOutcome HostRunner::run(
    const std::function<grading::Verdict()>& part) {
  if (!submission) {
    submission = Submission{Clock::now() + settings.submissionLimit};
  }
  if (Clock::now() >= submission->budgetEnd) {
    grading::PartOutcome outcome;
    outcome.ending = outOfBudget(settings.submissionLimit);
    runUnseen(part);
    return outcome;
  }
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
    runUnseen(part);
    grading::PartOutcome outcome;
    outcome.ending = "   could not be run: " + error;
    return outcome;
  }
  LineTracker lines(std::cout);
  Part host(*launcher, settings, lines, *submission);
  host.start();
  RemoteHost::setCurrent(&host);
  const grading::Verdict verdict = part();
  RemoteHost::setCurrent(nullptr);
  host.unmute();
  host.finish();
  std::cout.flush();
  return host.outcome(verdict, lines.atLineStart());
}

// No host: the part runs on the grader's model alone, unseen, for its random
// draws.
void HostRunner::runUnseen(const std::function<grading::Verdict()>& part) {
  Quiet quiet(std::cout);
  quiet.on();
  part();
}
