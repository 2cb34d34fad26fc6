#include "run/PartFork.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <thread>
#include <utility>

#include "run/HostLauncher.h"
#include "run/HostPart.h"
#include "run/OutputRelay.h"
#include "sys/Io.h"
#include "sys/Retry.h"
#include "sys/Spawn.h"

namespace {

using grading::PartOutcome;

// A frame on a copy's pipe: its kind, its length (4 bytes, little end
// first), its bytes.
enum Frame : char {
  kReport = 'S',       // the part's report, as the suite and relay wrote it
  kTableOutput = 'T',  // of the report, the table's own words
  kOwnErrors = 'E',    // the copy's own standard error
  kTableErrors = 'F',  // the table's standard error
  kResult = 'R',       // the part's outcome (encodeOutcome)
};
constexpr std::size_t kFrameHeader = 5;

void writeFrame(int fd, char kind, const std::string& bytes) {
  std::string frame(kFrameHeader, kind);
  const auto length = static_cast<std::uint32_t>(bytes.size());
  for (std::size_t i = 0; i < 4; ++i) {
    frame[1 + i] = static_cast<char>((length >> (8 * i)) & 0xFFU);
  }
  frame += bytes;
  (void)sys::writeAll(fd, frame);  // a grader gone takes the report with it
}

}  // namespace

// A copy's stream of one kind, whose bytes become frames of `plain`, or of
// `table` while the table's words pass (TableMarks).
class FrameBuf final : public std::streambuf {
 public:
  FrameBuf(int _fd, char _plain, char _table)
      : fd(_fd), plain(_plain), table(_table) {}
  FrameBuf(const FrameBuf&) = delete;
  FrameBuf& operator=(const FrameBuf&) = delete;
  ~FrameBuf() override { send(); }

  void markTable(bool on) {
    send();
    inTable = on;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      pending += traits_type::to_char_type(c);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int sync() override {
    send();
    return 0;
  }

 private:
  void send() {
    if (!pending.empty()) {
      writeFrame(fd, inTable ? table : plain, pending);
      pending.clear();
    }
  }

  int fd;
  char plain;
  char table;
  bool inTable = false;
  std::string pending;
};

class CopyMarks final : public TableMarks {
 public:
  CopyMarks(FrameBuf& _output, FrameBuf& _errors)
      : output(_output), errors(_errors) {}
  void tableBegins(bool standardError) override {
    marked = standardError ? &errors : &output;
    marked->markTable(true);
  }
  void tableEnds() override {
    if (marked != nullptr) {
      marked->markTable(false);
      marked = nullptr;
    }
  }

 private:
  FrameBuf& output;
  FrameBuf& errors;
  FrameBuf* marked = nullptr;
};

namespace {

// The outcome as numbers and length-led strings, and back.
class Encoder {
 public:
  void number(std::uint32_t n) {
    for (int i = 0; i < 4; ++i) {
      bytes += static_cast<char>((n >> (8 * i)) & 0xFFU);
    }
  }
  void text(const std::string& s) {
    number(static_cast<std::uint32_t>(s.size()));
    bytes += s;
  }
  std::string bytes;
};

class Decoder {
 public:
  explicit Decoder(const std::string& _bytes) : bytes(_bytes) {}
  std::uint32_t number() {
    if (at + 4 > bytes.size()) {
      good = false;
      return 0;
    }
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
      n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at++]))
           << (8 * i);
    }
    return n;
  }
  std::string text() {
    const std::uint32_t length = number();
    if (!good || at + length > bytes.size()) {
      good = false;
      return {};
    }
    std::string s = bytes.substr(at, length);
    at += length;
    return s;
  }
  bool good = true;

 private:
  const std::string& bytes;
  std::size_t at = 0;
};

std::string encodeOutcome(const PartOutcome& outcome, bool inputEnded) {
  Encoder e;
  e.number(static_cast<std::uint32_t>(outcome.finished) |
           static_cast<std::uint32_t>(outcome.verdict.passed) << 1U |
           static_cast<std::uint32_t>(outcome.verdict.linksSound) << 2U |
           static_cast<std::uint32_t>(outcome.endsMidLine) << 3U |
           static_cast<std::uint32_t>(outcome.leaked) << 4U |
           static_cast<std::uint32_t>(outcome.ending.has_value()) << 5U |
           static_cast<std::uint32_t>(inputEnded) << 6U |
           static_cast<std::uint32_t>(outcome.findingsCost) << 7U |
           static_cast<std::uint32_t>(outcome.suiteVerdict.has_value()) << 8U |
           static_cast<std::uint32_t>(
               outcome.suiteVerdict.value_or(grading::Verdict{}).passed)
               << 9U |
           static_cast<std::uint32_t>(
               outcome.suiteVerdict.value_or(grading::Verdict{}).linksSound)
               << 10U);
  const grading::Ending ending = outcome.ending.value_or(grading::Ending{});
  e.number(static_cast<std::uint32_t>(ending.kind));
  e.number(static_cast<std::uint32_t>(ending.status));
  e.text(ending.operation);
  e.text(ending.detail);
  e.number(static_cast<std::uint32_t>(outcome.notes.size()));
  for (const shown::Shown& note : outcome.notes) {
    e.text(note.text());
  }
  e.number(static_cast<std::uint32_t>(outcome.findings.size()));
  for (const std::string& finding : outcome.findings) {
    e.text(finding);
  }
  e.number(static_cast<std::uint32_t>(outcome.linkFindings.size()));
  for (const std::string& finding : outcome.linkFindings) {
    e.text(finding);
  }
  e.text(outcome.errors.text());
  e.text(outcome.memoryError.text());
  e.number(outcome.cpuMilliseconds);
  return e.bytes;
}

std::optional<PartOutcome> decodeOutcome(const std::string& bytes,
                                         bool& inputEnded) {
  Decoder d(bytes);
  PartOutcome outcome;
  const std::uint32_t flags = d.number();
  outcome.finished = (flags & 1U) != 0;
  outcome.verdict.passed = (flags & 2U) != 0;
  outcome.verdict.linksSound = (flags & 4U) != 0;
  outcome.endsMidLine = (flags & 8U) != 0;
  outcome.leaked = (flags & 16U) != 0;
  inputEnded = (flags & 64U) != 0;
  outcome.findingsCost = (flags & 128U) != 0;
  // The suite's own verdict, kept beside the one that counted for the
  // score under the other rule.
  if ((flags & 256U) != 0) {
    outcome.suiteVerdict =
        grading::Verdict{(flags & 512U) != 0, (flags & 1024U) != 0};
  }
  grading::Ending ending;
  ending.kind = static_cast<grading::Ending::Kind>(d.number());
  ending.status = static_cast<int>(d.number());
  ending.operation = d.text();
  ending.detail = d.text();
  if ((flags & 32U) != 0) {
    outcome.ending = ending;
  }
  for (std::uint32_t n = d.number(); d.good && n > 0; --n) {
    outcome.notes.push_back(shown::carried(d.text()));
  }
  for (std::uint32_t n = d.number(); d.good && n > 0; --n) {
    outcome.findings.push_back(d.text());
  }
  for (std::uint32_t n = d.number(); d.good && n > 0; --n) {
    outcome.linkFindings.push_back(d.text());
  }
  outcome.errors = shown::carried(d.text());
  outcome.memoryError = shown::carried(d.text());
  outcome.cpuMilliseconds = d.number();
  if (!d.good) {
    return std::nullopt;
  }
  return outcome;
}

PartOutcome couldNotRun(const std::string& why) {
  PartOutcome outcome;
  grading::Ending ending;
  ending.kind = grading::Ending::Kind::kCouldNotRun;
  ending.detail = why;
  outcome.ending = ending;
  return outcome;
}

}  // namespace

unsigned defaultParallelParts() {
  return std::max(1U, std::thread::hardware_concurrency());
}

namespace {
constexpr int kParts = grading::kTests + 1;  // and the closing report
}  // namespace

ParallelRunner::ParallelRunner(HostRunner& _hosts, unsigned parallel,
                               std::pair<int, int> corePool)
    : hosts(_hosts), poolRead(corePool.first), poolWrite(corePool.second) {
  const int hostsAtOnce =
      static_cast<int>(std::clamp(parallel, 1U, static_cast<unsigned>(kParts)));
  runLength = (kParts + hostsAtOnce - 1) / hostsAtOnce;
  const bool pooled = poolRead >= 0 && poolWrite >= 0;
  runsAtOnce = pooled ? 1 : static_cast<unsigned>(hostsAtOnce);
}

ParallelRunner::~ParallelRunner() {
  for (Copy& copy : copies) {
    if (copy.pid > 0) {
      // A copy whose run was shown whole is ending by itself, once it
      // hears that it may not go on.
      if (!copy.ended && nextPart < copy.end) {
        ::kill(copy.pid, SIGTERM);
      }
      copy.go.reset();
      reap(copy);
    }
  }
  for (; coresTaken > 0; --coresTaken) {
    const char core = 'c';
    (void)!::write(poolWrite, &core, 1);
  }
}

void ParallelRunner::collect() {
  collecting = true;
  nextPart = 0;
}

PartOutcome ParallelRunner::run(std::ostream& report,
                                const grading::PartBody& part) {
  if (runEnd >= 0) {
    return runHere(part);
  }
  return collecting ? collectNext(report) : dispatch(part);
}

PartOutcome ParallelRunner::dispatch(const grading::PartBody& part) {
  HostLauncher::endIfSignalled();
  hosts.submissionState();  // one clock for all the copies
  if (nextPart % runLength == 0) {
    fork();
    if (runEnd >= 0) {
      return runHere(part);  // this process is the copy
    }
  }
  ++nextPart;
  HostRunner::runUnseen(part);  // the draws the copy makes, made here too
  return {};
}

void ParallelRunner::fork() {
  Copy copy;
  copy.first = nextPart;
  copy.end = std::min(nextPart + runLength, kParts);
  auto frames = sys::makePipe();
  // A socket, not a pipe: a copy that has ended before it was given its
  // turn raises no SIGPIPE here.
  auto turn = sys::makeSocketPair(SOCK_STREAM);
  auto go = sys::makeSocketPair(SOCK_STREAM);
  if (!frames || !turn || !go) {
    copy.forkError =
        std::strerror(!frames ? frames.error().code
                              : (!turn ? turn.error().code : go.error().code));
    copies.push_back(std::move(copy));
    return;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    frames->first.reset();
    turn->second.reset();
    go->second.reset();
    startCopy(frames->second.release(), turn->first.release(),
              go->first.release());
    return;
  }
  if (pid < 0) {
    copy.forkError = std::strerror(errno);
  } else {
    copy.pid = pid;
    copy.frames = std::move(frames->first);
    ::fcntl(copy.frames.get(), F_SETFL, O_NONBLOCK);
    copy.turn = std::move(turn->second);
    copy.go = std::move(go->second);
  }
  copies.push_back(std::move(copy));
  startMore();
}

// Lets copies start, in the suite's order, while cores allow: the earliest
// copy not ended always has one, so the part being shown never waits.
void ParallelRunner::startMore() {
  while (nextToStart < copies.size()) {
    Copy& copy = copies[nextToStart];
    if (!copy.forkError.empty() || copy.absorbed) {
      ++nextToStart;
      continue;
    }
    if (running >= runsAtOnce + coresTaken) {
      char core = 0;
      if (poolRead < 0 || ::read(poolRead, &core, 1) != 1) {
        return;
      }
      ++coresTaken;
    }
    const char byte = 'g';
    (void)!sys::retry(
        [&] { return ::send(copy.go.get(), &byte, 1, MSG_NOSIGNAL); });
    copy.started = true;
    ++running;
    ++nextToStart;
  }
}

bool ParallelRunner::waitingForCore() const {
  return poolRead >= 0 && nextToStart < copies.size();
}

// Cores from the pool that no copy uses any more go back to it.
void ParallelRunner::giveBackSpareCores() {
  while (coresTaken > 0 && running < runsAtOnce + coresTaken &&
         nextToStart >= copies.size()) {
    const char core = 'c';
    (void)!::write(poolWrite, &core, 1);
    --coresTaken;
  }
}

// In the copy, from the first part of its run on: waits for the grader to
// let it start.
void ParallelRunner::startCopy(int frames, int turn, int go) {
  (void)sys::dieWithParent(SIGTERM);
  copies.clear();  // the grader's ends of the earlier copies' pipes
  hosts.leaveLauncher();
  HostLauncher::adoptStrays();
  for (;;) {
    char start = 0;
    const ssize_t n = ::read(go, &start, 1);
    if (n == 1) {
      break;
    }
    if (n < 0 && errno == EINTR) {
      HostLauncher::endIfSignalled();
      continue;
    }
    ::_exit(0);  // the grader has gone
  }
  copyGo = go;
  runEnd = std::min(nextPart + runLength, kParts);
  copyFrames = frames;
  copyOutput = std::make_unique<FrameBuf>(frames, kReport, kTableOutput);
  copyErrors = std::make_unique<FrameBuf>(frames, kOwnErrors, kTableErrors);
  copyMarks = std::make_unique<CopyMarks>(*copyOutput, *copyErrors);
  std::cerr.rdbuf(copyErrors.get());
  SubmissionState& submission = hosts.submissionState();
  submission.marks = copyMarks.get();
  submission.inputTurn = turn;
}

// In the copy: the part on a host, its lines and outcome to the grader.
PartOutcome ParallelRunner::runHere(const grading::PartBody& part) {
  SubmissionState& submission = hosts.submissionState();
  submission.part = nextPart;
  std::ostream report(copyOutput.get());
  PartOutcome outcome = hosts.run(report, part);
  report.flush();
  ++nextPart;
  bool last = nextPart >= runEnd;
  // With a pool of cores, a copy that ends its run asks whether it may go
  // on with the next run, whose copy got no core: on its launcher, still
  // open, rather than on one of its own.
  const bool asks = last && poolRead >= 0 && runEnd < kParts;
  if (last && !asks) {
    hosts.closeLauncher();
  }
  std::cerr.flush();
  copyOutput->pubsync();
  copyErrors->pubsync();
  writeFrame(copyFrames, kResult,
             encodeOutcome(outcome, submission.inputEnded));
  if (asks && mayGoOn()) {
    last = false;
  }
  if (last) {
    hosts.closeLauncher();
    // The grader's own buffers and its exit handlers are not this copy's.
    ::_exit(0);
  }
  return outcome;
}

// In a copy at the end of its run: the grader's answer, the new end of its
// run when it may go on (runEnd moved there).
bool ParallelRunner::mayGoOn() {
  const char ask = 'a';
  if (sys::retry([&] { return ::send(copyGo, &ask, 1, MSG_NOSIGNAL); }) != 1) {
    return false;
  }
  for (;;) {
    unsigned char end = 0;
    const ssize_t n = ::read(copyGo, &end, 1);
    if (n < 0 && errno == EINTR) {
      HostLauncher::endIfSignalled();
      continue;
    }
    if (n != 1 || static_cast<int>(end) <= runEnd ||
        static_cast<int>(end) > kParts) {
      return false;
    }
    runEnd = end;
    return true;
  }
}

// A copy asks whether it may go on: it may take the next run when that
// run's copy has not started (no core came for it), which then ends
// unstarted. Cores come first: a copy that can start, starts.
void ParallelRunner::answer(Copy& copy) {
  char ask = 0;
  if (sys::retry([&] { return ::read(copy.go.get(), &ask, 1); }) != 1) {
    copy.go.reset();
    return;
  }
  startMore();
  unsigned char end = 0;
  // The copy of the run after this copy's, which the grader starts next.
  const std::size_t next = nextToStart;
  if (next < copies.size() && copies[next].first == copy.end &&
      copies[next].forkError.empty()) {
    Copy& taken = copies[next];
    taken.absorbed = true;
    taken.go.reset();  // it ends, unstarted
    copy.end = taken.end;
    end = static_cast<unsigned char>(copy.end);
    ++nextToStart;
  }
  (void)!sys::retry(
      [&] { return ::send(copy.go.get(), &end, 1, MSG_NOSIGNAL); });
}

ParallelRunner::Copy& ParallelRunner::ownerOf(int part) {
  for (Copy& copy : copies) {
    if (!copy.absorbed && copy.first <= part && part < copy.end) {
      return copy;
    }
  }
  return copies.at(static_cast<std::size_t>(part / runLength));
}

PartOutcome ParallelRunner::collectNext(std::ostream& report) {
  const int part = nextPart++;
  // A run whose copy has not started waits for a core, or for the copy
  // before it to take the run on (answer()).
  while (!ownerOf(part).started && ownerOf(part).forkError.empty() &&
         !ownerOf(part).ended) {
    pump();
  }
  Copy& copy = ownerOf(part);
  if (!copy.forkError.empty()) {
    return couldNotRun("no process for the test: " + copy.forkError);
  }
  // Every earlier part has ended: the grader's input is this one's now.
  if (copy.turn) {
    const char byte = inputTurn(part, inputEnded);
    (void)!sys::retry(
        [&] { return ::send(copy.turn.get(), &byte, 1, MSG_NOSIGNAL); });
  }
  partLeftOut = 0;
  atLineStart = true;
  std::optional<std::string> result;
  while (!showFrames(copy, report, result) && !copy.ended) {
    pump();
  }
  return finished(copy, result);
}

// Reads what the copies wrote, waiting until something comes.
void ParallelRunner::pump() {
  std::vector<pollfd> fds;
  std::vector<Copy*> polled;
  for (Copy& copy : copies) {
    if (copy.frames && !copy.ended) {
      fds.push_back({copy.frames.get(), POLLIN, 0});
      polled.push_back(&copy);
    }
  }
  // Copies at the end of their run, asking whether they may go on.
  std::vector<Copy*> asking;
  const std::size_t firstAsk = fds.size();
  for (Copy& copy : copies) {
    if (copy.started && copy.go && poolRead >= 0) {
      fds.push_back({copy.go.get(), POLLIN, 0});
      asking.push_back(&copy);
    }
  }
  fds.push_back({HostLauncher::signalFd(), POLLIN, 0});
  fds.push_back({waitingForCore() ? poolRead : -1, POLLIN, 0});
  ::poll(fds.data(), fds.size(), -1);
  HostLauncher::endIfSignalled();
  for (std::size_t i = 0; i < asking.size(); ++i) {
    if (fds[firstAsk + i].revents != 0) {
      answer(*asking[i]);
    }
  }
  for (std::size_t i = 0; i < polled.size(); ++i) {
    Copy& copy = *polled[i];
    if (fds[i].revents != 0 &&
        sys::readAvailable(copy.frames.get(), copy.received,
                           std::size_t{1} << 20) < 0) {
      copy.ended = true;
      copy.frames.reset();
      if (copy.started) {
        --running;
      }
    }
  }
  startMore();
  giveBackSpareCores();
}

// Shows the frames of the part being collected; true once its outcome has
// come, in `result`.
bool ParallelRunner::showFrames(Copy& copy, std::ostream& report,
                                std::optional<std::string>& result) {
  std::size_t at = 0;
  const std::string& bytes = copy.received;
  while (!result && bytes.size() - at >= kFrameHeader) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
      length |= static_cast<std::uint32_t>(static_cast<unsigned char>(
                    bytes[at + 1 + static_cast<std::size_t>(i)]))
                << (8 * i);
    }
    if (bytes.size() - at - kFrameHeader < length) {
      break;
    }
    const char kind = bytes[at];
    std::string payload = bytes.substr(at + kFrameHeader, length);
    at += kFrameHeader + length;
    switch (kind) {
      case kReport:
        report << payload;
        track(payload);
        break;
      case kTableOutput: {
        const std::size_t before = outputShown;
        showTable(payload, outputShown, report.rdbuf(), &partLeftOut);
        track(payload.substr(0, outputShown - before));
        break;
      }
      case kOwnErrors:
        sayOwn(payload);
        break;
      case kTableErrors:
        showTable(payload, errorsShown, std::cerr.rdbuf(), nullptr);
        break;
      case kResult:
        result = std::move(payload);
        break;
      default:
        break;
    }
  }
  copy.received.erase(0, at);
  report.flush();
  std::cerr.flush();
  return result.has_value();
}

void ParallelRunner::showTable(const std::string& bytes, std::size_t& shown,
                               std::streambuf* to, std::size_t* leftOut) {
  const std::size_t visible =
      std::min(bytes.size(), kSubmissionOutputLimit - shown);
  if (visible > 0) {
    to->sputn(bytes.data(), static_cast<std::streamsize>(visible));
    shown += visible;
  }
  if (leftOut != nullptr) {
    *leftOut += bytes.size() - visible;
  }
}

void ParallelRunner::track(const std::string& bytes) {
  if (!bytes.empty()) {
    atLineStart = bytes.back() == '\n';
  }
}

void ParallelRunner::sayOwn(const std::string& bytes) {
  for (const char c : bytes) {
    ownLine += c;
    if (c == '\n') {
      if (ownLinesSaid.insert(ownLine).second) {
        std::cerr << ownLine;
      }
      ownLine.clear();
    }
  }
}

void ParallelRunner::reap(Copy& copy) {
  if (copy.pid > 0 && sys::retry([&] {
                        return ::waitpid(copy.pid, &copy.status, 0);
                      }) == copy.pid) {
    copy.pid = -1;
  }
}

PartOutcome ParallelRunner::finished(Copy& copy,
                                     const std::optional<std::string>& result) {
  bool copyInputEnded = false;
  std::optional<PartOutcome> outcome;
  if (result) {
    outcome = decodeOutcome(*result, copyInputEnded);
  }
  if (!outcome) {
    reap(copy);
    return couldNotRun(
        "the test's process " +
        sys::describeWaitStatus(copy.status, sys::WaitWording::kEnded));
  }
  inputEnded = inputEnded || copyInputEnded;
  if (partLeftOut > 0) {
    // Where the part's own runner puts it: after a sanitizer's finding.
    const auto at =
        outcome->notes.begin() + (outcome->memoryError.empty() ? 0 : 1);
    outcome->notes.insert(at, leftOutNote(partLeftOut));
    outcome->endsMidLine = outcome->ending.has_value() && !atLineStart;
  }
  return *outcome;
}
