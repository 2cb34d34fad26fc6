#include "run/HostPart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

#include "run/ReplyCheck.h"
#include "run/SanitizerReport.h"
#include "sys/Fd.h"
#include "sys/Retry.h"
#include "sys/Spawn.h"

namespace {

using grading::Ending;
using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;
using hostproto::Status;

Ending couldNotRun(std::string why) {
  Ending ending;
  ending.kind = Ending::Kind::kCouldNotRun;
  ending.detail = std::move(why);
  return ending;
}

Ending launcherEnded() { return couldNotRun("the table's launcher was ended"); }

// The launcher ended the part at a bound of its tasks or of /tmp's files.
Ending pastBound(const launcher::LauncherEvent& event) {
  Ending ending;
  ending.kind = event.kind == launcher::LauncherEvent::kTooManyTasks
                    ? Ending::Kind::kTooManyTasks
                    : Ending::Kind::kTooManyFiles;
  ending.status = event.status;
  return ending;
}

}  // namespace

shown::Shown leftOutNote(std::size_t bytes) {
  return shown::asLine("   (" + std::to_string(bytes) +
                       " more bytes of the table's output were left out of "
                       "this report: its first " +
                       std::to_string(kSubmissionOutputLimit >> 20) +
                       " MiB over all tests are shown)");
}

HostPart::HostPart(HostLauncher& _launcher, const RunnerSettings& _settings,
                   LineTracker& _report, Gate& _suite,
                   SubmissionState& submission)
    : launcher(_launcher),
      settings(_settings),
      report(_report),
      suite(_suite),
      clock(_settings.wallLimit, _settings.submissionLimit,
            submission.budgetEnd),
      feed(submission.inputEnded) {
  output.to = &report;
  output.lines = &report;
  output.submissionShown = &submission.outputShown;
  errors.to = std::cerr.rdbuf();
  errors.submissionShown = &submission.errorsShown;
  errors.keepCopy = true;
  output.marks = submission.marks;
  errors.marks = submission.marks;
  feed.awaitTurn(submission.inputTurn, submission.part);
}

HostPart::~HostPart() { feed.close(); }

bool HostPart::start() {
  auto out = sys::makePipe();
  auto err = sys::makePipe();
  auto sockets = sys::makeSocketPair(SOCK_STREAM);
  // The host's standard input: a stream socket, so that writing to a host
  // that has gone raises no SIGPIPE in the grader.
  auto in = sys::makeSocketPair(SOCK_STREAM);
  for (const sys::Error* error :
       {out ? nullptr : &out.error(), err ? nullptr : &err.error(),
        sockets ? nullptr : &sockets.error(), in ? nullptr : &in.error()}) {
    if (error != nullptr) {
      return fail(couldNotRun(std::strerror(error->code)));
    }
  }
  // The grader's ends never block it; the host's are as a program's are.
  for (const sys::Fd* end :
       {&in->second, &out->first, &err->first, &sockets->first}) {
    ::fcntl(end->get(), F_SETFL, O_NONBLOCK);
  }
  const bool sent =
      launcher.startHost(in->first.get(), out->second.get(), err->second.get(),
                         sockets->second.get());
  // The host has its own copies now: ours would keep its streams from
  // ever ending.
  for (sys::Fd* end :
       {&in->first, &out->second, &err->second, &sockets->second}) {
    end->reset();
  }
  feed.attach(std::move(in->second));
  output.fd = std::move(out->first);
  errors.fd = std::move(err->first);
  channel = std::move(sockets->first);
  if (!sent) {
    return fail(launcherEnded());
  }
  Reply hello;
  serving = false;
  if (!await(hello)) {
    return false;
  }
  if (const auto wrong = replycheck::checkGreeting(hello)) {
    return fail(*wrong);
  }
  serving = true;
  return true;
}

std::optional<Reply> HostPart::call(const Request& request) {
  if (ending) {
    return std::nullopt;
  }
  // The host speaks only when asked: bytes before a request are the
  // table's, written on the host's socket.
  readChannel();
  if (const auto unasked = replycheck::checkQuiet(pending)) {
    fail(*unasked);
    return std::nullopt;
  }
  unsigned char bytes[hostproto::kRequestHeaderBytes + hostproto::kMaxKeyBytes];
  const std::size_t length = hostproto::encode(request, bytes);
  during = describeRequest(request);
  output.keepCopy = request.op == Op::kPrintMe;
  output.copy = {};
  if (!sendAll(bytes, length)) {
    // The host closed its end: it has ended, or is ending.
    awaitEnd();
    return std::nullopt;
  }
  Reply reply;
  if (!await(reply)) {
    return std::nullopt;
  }
  if (const auto wrong = replycheck::checkReply(
          request, reply, settings.launcher.limits.memoryMegabytes)) {
    fail(*wrong);
    return std::nullopt;
  }
  during.clear();
  return reply;
}

void HostPart::finish() {
  if (!ending) {
    Request quit;
    quit.op = Op::kQuit;
    const std::optional<Reply> reply = call(quit);
    feed.close();  // what reads now reads the end of the input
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

grading::PartOutcome HostPart::outcome(grading::Verdict verdict,
                                       FindingLog findings) const {
  grading::PartOutcome result;
  result.finished = !ending;
  result.verdict = verdict;
  if (ending) {
    result.ending = ending;
    result.endsMidLine = !report.atLineStart();
  }
  const shown::Shown sanitizer = sanitizerFinding(errors.copy.text());
  if (!sanitizer.empty()) {
    result.notes.push_back(sanitizer);
    result.memoryError = sanitizer.withoutIndent();
  }
  result.cpuMilliseconds = cpuMilliseconds;
  if (output.leftOut > 0) {
    result.notes.push_back(leftOutNote(output.leftOut));
  }
  if (!endAfterLastOperation.empty()) {
    result.notes.push_back(endAfterLastOperation);
  }
  result.findings = std::move(findings.lines);
  result.linkFindings = std::move(findings.aboutLinks);
  result.leaked = sanitizerFoundLeaks(errors.copy.text());
  result.errors = errors.copy;
  if (settings.strict) {
    result.findingsCost = true;
    result.suiteVerdict = result.verdict;
    result.verdict = grading::strictVerdict(result);
  }
  return result;
}

// Ends the part. The suite's test goes on to its end on the grader's model
// of the table, so that it makes its random draws, but none of its lines
// are shown after this.
bool HostPart::fail(Ending why) {
  if (!ending) {
    why.operation = during;
    ending = std::move(why);
    suite.close();
  }
  return false;
}

bool HostPart::sendAll(const unsigned char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = sys::retry([&] {
      return ::send(channel.get(), bytes + done, length - done, MSG_NOSIGNAL);
    });
    if (n < 0 && errno == EAGAIN) {
      pollfd fd{channel.get(), POLLOUT, 0};
      ::poll(&fd, 1, 10);
      HostLauncher::endIfSignalled();
      if (clock.spent()) {
        return fail(clock.outOfTime());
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

Ending HostPart::outOfCpuTime() const {
  Ending why;
  why.kind = Ending::Kind::kOutOfCpuTime;
  why.detail = limitSeconds(
      std::chrono::milliseconds(settings.launcher.limits.cpuMilliseconds));
  return why;
}

Ending HostPart::outOfMemory() const {
  return replycheck::outOfMemory(settings.launcher.limits.memoryMegabytes);
}

// A host that ends now with `status`: how, in the report's words.
Ending HostPart::endedWith(int status) const {
  Ending why;
  why.status = status;
  if (status < 0) {
    why.kind = Ending::Kind::kEndedUnseen;
    return why;
  }
  if (serving && settings.launcher.limits.sanitized &&
      sanitizerRanOutOfMemory(errors.copy.text())) {
    return outOfMemory();
  }
  why.kind = serving ? Ending::Kind::kEnded : Ending::Kind::kBeforeServing;
  why.detail = sys::describeWaitStatus(status, sys::WaitWording::kEnded);
  return why;
}

// `stuck`: how the host was stopped when it did not end by itself.
void HostPart::noteEndAfterLastOperation(const std::optional<Ending>& stuck) {
  if (ending) {
    return;
  }
  constexpr const char* kAfter = "   after its last operation: ";
  if (stuck) {
    endAfterLastOperation =
        shown::asLine(kAfter + grading::endingWords(*stuck));
    return;
  }
  if (hostStatus < 0) {
    return;
  }
  const bool sound = WIFEXITED(hostStatus) && WEXITSTATUS(hostStatus) == 0;
  // A sanitized host that found leaks ends so; the leak is noted apart.
  const bool leakReport = settings.launcher.limits.sanitized &&
                          sanitizerFoundLeaks(errors.copy.text());
  if (!sound && !leakReport) {
    endAfterLastOperation = shown::asLine(
        kAfter + sys::describeWaitStatus(hostStatus, sys::WaitWording::kEnded));
  }
}

// The part's output past the bound: the host is ended with the part.
void HostPart::checkBounds() {
  const Relay* over =
      output.overflowed ? &output : (errors.overflowed ? &errors : nullptr);
  if (over == nullptr) {
    return;
  }
  Ending why;
  why.kind = Ending::Kind::kOutputBound;
  why.status = static_cast<int>(kPartOutputLimit >> 20);
  why.detail = over == &output ? "standard output" : "standard error";
  fail(why);
}

// Reads both output streams; the byte count of standard output.
long HostPart::relayOutput() {
  const long n = output.pull();
  errors.pull();
  checkBounds();
  return n;
}

void HostPart::wantLine() {
  output.flush();
  report.pubsync();  // the table's prompt shows before its read
  feed.wantLine();
}

// Reads the socket into `pending`; false once the host closed it.
bool HostPart::readChannel() {
  for (;;) {
    unsigned char bytes[512];
    const ssize_t n = sys::retry(
        [&] { return ::recv(channel.get(), bytes, sizeof bytes, 0); });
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

// Waits for one reply, passing the host's output on meanwhile. False, with
// the ending set, when the part ends instead.
bool HostPart::await(Reply& reply) {
  bool channelOpen = true;
  for (;;) {
    if (channelOpen) {
      channelOpen = readChannel();
    }
    const replycheck::Parsed parsed = replycheck::parse(pending, reply);
    if (parsed == replycheck::Parsed::kMalformed) {
      return fail(replycheck::protocolError(grading::protocol::kNoReply));
    }
    if (parsed == replycheck::Parsed::kComplete) {
      // Whatever the host wrote before its reply is in the pipes now.
      relayOutput();
      if (ending) {
        return false;
      }
      if (reply.status == Status::kWantsLine) {
        wantLine();
        continue;
      }
      output.flush();  // the suite writes next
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
bool HostPart::waitForHost() {
  const std::chrono::milliseconds left = clock.left();
  if (left.count() <= 0) {
    return fail(clock.outOfTime());
  }
  report.pubsync();  // a prompt of the table's must show before its read
  // Output that trickles in small writes waits a moment to gather, so
  // that a flood of tiny writes costs the grader few wakes.
  const PartClock::Clock::time_point now = PartClock::Clock::now();
  const bool gathering = now < gatherUntil;
  const auto gatherLeft =
      std::chrono::duration_cast<std::chrono::milliseconds>(gatherUntil - now);
  const int fdOut = gathering ? -1 : output.fd.get();
  const int fdErr = gathering ? -1 : errors.fd.get();
  pollfd fds[7] = {{channel.get(), POLLIN, 0},
                   {fdOut, POLLIN, 0},
                   {fdErr, POLLIN, 0},
                   {launcher.eventFd(), POLLIN, 0},
                   {feed.inputToPoll(), POLLIN, 0},
                   {feed.feedToPoll(), POLLOUT, 0},
                   {HostLauncher::signalFd(), POLLIN, 0}};
  const auto wait =
      gathering ? std::min(left, gatherLeft + std::chrono::milliseconds(1))
                : left;
  const int ready = ::poll(fds, 7, static_cast<int>(wait.count()) + 1);
  HostLauncher::endIfSignalled();
  if (ready < 0 && errno != EINTR) {
    return fail(couldNotRun(std::strerror(errno)));
  }
  if ((fds[1].revents | fds[2].revents) != 0) {
    const long n = relayOutput();
    if (n > 0 && n < kSmallRead) {
      gatherUntil = PartClock::Clock::now() + kGatherTime;
    }
  } else if (gathering && PartClock::Clock::now() >= gatherUntil) {
    relayOutput();
  }
  if (ending) {
    return false;
  }
  if ((fds[4].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    feed.onInputReady();
  }
  if ((fds[5].revents & (POLLOUT | POLLHUP | POLLERR)) != 0) {
    feed.onFeedReady();
  }
  if ((fds[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    return onEvent(launcher.readEvent());
  }
  return true;
}

bool HostPart::onEvent(const launcher::LauncherEvent& event) {
  switch (event.kind) {
    case launcher::LauncherEvent::kExited:
      hostStatus = event.status;
      // A reply it sent before it ended still counts.
      readChannel();
      if (!pending.empty()) {
        return true;
      }
      relayOutput();
      return fail(endedWith(event.status));
    case launcher::LauncherEvent::kOutOfTime:
      relayOutput();
      return fail(outOfCpuTime());
    case launcher::LauncherEvent::kTooManyTasks:
    case launcher::LauncherEvent::kTooManyFiles:
      relayOutput();
      return fail(pastBound(event));
    case launcher::LauncherEvent::kFailed:
      return fail(couldNotRun(std::strerror(event.status)));
    case launcher::LauncherEvent::kNone:
      return fail(launcherEnded());
    default:
      return true;
  }
}

// The host closed its socket: waits for the launcher to say how it ended.
void HostPart::awaitEnd() {
  while (!ending) {
    if (hostStatus >= 0) {
      fail(endedWith(hostStatus));
      return;
    }
    waitForHost();
  }
}

// After `quit`: waits until the host has ended, for its last words on
// standard error, such as a leak report. Nothing once it has ended; else
// what stopped it.
std::optional<Ending> HostPart::awaitExit() {
  while (hostStatus < 0 && !ending) {
    const std::chrono::milliseconds left = clock.left();
    if (left.count() <= 0) {
      return clock.outOfTime();
    }
    pollfd fds[4] = {{output.fd.get(), POLLIN, 0},
                     {errors.fd.get(), POLLIN, 0},
                     {launcher.eventFd(), POLLIN, 0},
                     {HostLauncher::signalFd(), POLLIN, 0}};
    ::poll(fds, 4, static_cast<int>(left.count()) + 1);
    HostLauncher::endIfSignalled();
    relayOutput();
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const launcher::LauncherEvent event = launcher.readEvent();
      if (event.kind == launcher::LauncherEvent::kExited) {
        hostStatus = event.status;
      } else if (event.kind == launcher::LauncherEvent::kOutOfTime) {
        return outOfCpuTime();
      } else if (event.kind == launcher::LauncherEvent::kTooManyTasks ||
                 event.kind == launcher::LauncherEvent::kTooManyFiles) {
        return pastBound(event);
      } else if (event.kind == launcher::LauncherEvent::kNone) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}
