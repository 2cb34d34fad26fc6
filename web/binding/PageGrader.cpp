#include "PageGrader.h"

#include <emscripten/val.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "StreamGuards.h"
#include "host/HostProtocol.h"
#include "host/HostServe.h"
#include "report/Unseen.h"
#include "report/testMe.h"
#include "run/OutputRelay.h"
#include "run/RemoteTable.h"
#include "run/ReplyCheck.h"
#include "text/Shown.h"

// What host/HostServe.cpp takes from the host's protocol side, which the
// page has not: it serves the suite's requests in this module.
namespace tableside {

void setText(hostproto::Reply& reply, const char* text) {
  const std::size_t length =
      std::min(std::strlen(text), hostproto::kMaxTextBytes);
  std::memcpy(reply.text, text, length);
  reply.textLength = static_cast<std::uint16_t>(length);
}

// Emscripten's exceptions cannot name another thrown type, which the
// grader's host can.
void describeCurrentException(hostproto::Reply& reply) {
  try {
    throw;
  } catch (const std::exception& e) {
    setText(reply, e.what());
  } catch (...) {
    setText(reply, "an exception of unknown type");
  }
}

}  // namespace tableside

namespace page {
namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;

// The limit that ALLOW_MEMORY_GROWTH stops at (the build's MAXIMUM_MEMORY).
constexpr unsigned kMemoryMegabytes = 1024;

// std::cout's buffer for the length of a part, that is the table's words:
// shown in the report as the grader's runner shows a host's standard
// output (text/Shown.h, the door), control bytes escaped and the lines that
// read as verdicts marked. What the table writes during printMe() is kept, as
// the runner keeps it, for the grader's check of the listing; what it
// writes once muted is not shown, as nothing is of a host that has ended.
class TableOutput final : public std::streambuf {
 public:
  explicit TableOutput(LineTracker& _report)
      : report(_report), saved(std::cout.rdbuf(this)) {}
  ~TableOutput() override { std::cout.rdbuf(saved); }
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;

  // Before an operation: whether what it writes is kept, in place of what
  // the last one kept.
  void keepCopy(bool keep) {
    keeping = keep;
    kept.clear();
  }
  const std::string& copy() const { return kept; }
  void mute() { muted = true; }

  // Shows the start of a line held back: before the suite writes.
  void flush() { show(door.flush()); }

  // Once the table has written its last: what is left.
  void finish() { show(door.finish(report.atLineStart())); }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      take(std::string(1, traits_type::to_char_type(c)));
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    take(std::string(s, static_cast<std::size_t>(n)));
    return n;
  }
  int sync() override { return report.pubsync(); }

 private:
  void take(const std::string& bytes) {
    show(door.pass(bytes, report.atLineStart()));
  }
  void show(const shown::Shown& shown) {
    if (muted) {
      return;
    }
    const std::string& text = shown.text();
    report.sputn(text.data(), static_cast<std::streamsize>(text.size()));
    if (keeping) {
      kept += text;
    }
  }

  LineTracker& report;
  std::streambuf* saved;
  shown::OutputDoor door;
  bool keeping = false;
  bool muted = false;
  std::string kept;
};

// One part's tables, served by the grader's own table host code
// (host/HostServe.cpp, host/TableHost.cpp) in this module, so that RemoteTable
// sees the same replies. A reply that ends a part ends it in the grader's
// words.
class LocalHost final : public RemoteHost {
 public:
  // `report`: the part's report, the table's words and `suite`'s; `suite`:
  // the suite's way there, closed once the part has ended.
  LocalHost(const LineTracker& _report, Gate& _suite, TableOutput& _table)
      : report(_report), suite(_suite), table(_table) {}
  ~LocalHost() override = default;
  LocalHost(const LocalHost&) = delete;
  LocalHost& operator=(const LocalHost&) = delete;

  std::optional<Reply> call(const Request& request) override {
    if (ending) {
      return std::nullopt;
    }
    announce(request);
    table.keepCopy(request.op == Op::kPrintMe);
    const Reply reply = tableside::serve(request);
    table.flush();  // the suite writes next
    if (auto wrong = replycheck::checkReply(request, reply, kMemoryMegabytes)) {
      end(std::move(*wrong), request);
      return std::nullopt;
    }
    return reply;
  }

  std::string listing() const override { return table.copy(); }

  // The part's outcome once it has run, by the grader's strict rule for a
  // folder's table: a finding costs what it concerns.
  grading::PartOutcome outcome(grading::Verdict verdict,
                               FindingLog findings) const {
    grading::PartOutcome result;
    result.finished = !ending;
    result.verdict = verdict;
    result.ending = ending;
    result.endsMidLine = ending && !endedAtLineStart;
    result.findings = std::move(findings.lines);
    result.linkFindings = std::move(findings.aboutLinks);
    result.findingsCost = true;
    result.verdict = grading::strictVerdict(result);
    return result;
  }

  // Runs the destructors of the tables that the part left, as the host
  // does when the grader ends it, and shows the table's last words.
  void destroyAll() {
    tableside::destroyTables();
    table.finish();
  }

 private:
  // Names the operation about to run to the worker's hook, if any, so that
  // the page can name the one in which the table's code trapped: a trap
  // ends the module, not just the part.
  static void announce(const Request& request) {
    const emscripten::val hook = emscripten::val::global("symtabOperation");
    if (hook.typeOf().as<std::string>() == "function") {
      hook(describeRequest(request));
    }
  }

  // Nothing the table writes later is shown: its words so far end the
  // report's part, as the runner's do when it ends the host.
  void end(grading::Ending how, const Request& request) {
    how.operation = describeRequest(request);
    ending = std::move(how);
    table.finish();
    endedAtLineStart = report.atLineStart();
    suite.close();
    table.mute();
  }

  const LineTracker& report;
  Gate& suite;
  TableOutput& table;
  std::optional<grading::Ending> ending;
  bool endedAtLineStart = true;
};

// Runs each part on a LocalHost of its own, as the grader's runner runs
// each on a host process of its own; the parts of an earlier instance, and
// the one that trapped there, unseen (see gradeTable()).
class PageRunner final : public grading::PartRunner {
 public:
  PageRunner(const std::ostringstream& _report,
             const std::vector<grading::PartOutcome>& _earlier,
             const std::optional<grading::Ending>& _trapped)
      : report(_report), earlier(_earlier), trapped(_trapped) {}

  // The suite's tables: each on the host of the part running now.
  grading::TableFactory<RemoteTable> tables() {
    return [this](int buckets, bool debug) {
      return std::make_unique<RemoteTable>(running, findings, buckets, debug);
    };
  }

  grading::PartOutcome run(std::ostream& suite,
                           const grading::PartBody& part) override {
    const std::size_t index = next++;
    if (index < earlier.size()) {
      runUnseen(suite, part);
      return earlier[index];
    }
    suite.flush();
    reportSoFar();
    grading::PartOutcome outcome;
    if (index == earlier.size() && trapped) {
      runUnseen(suite, part);
      outcome.ending = trapped;
    } else {
      LineTracker partReport(suite.rdbuf());
      Gate gate(&partReport);
      std::ostream lines(&gate);
      TableOutput table(partReport);
      LocalHost host(partReport, gate, table);
      findings = {};
      running = &host;
      const grading::Verdict verdict = part(lines);
      running = nullptr;
      host.destroyAll();
      lines.flush();
      outcome = host.outcome(verdict, std::move(findings));
    }
    partDone(outcome);
    return outcome;
  }

 private:
  // No host: the part runs on the grader's model alone, its lines hidden.
  static void runUnseen(std::ostream& suite, const grading::PartBody& part) {
    Gate hidden(suite.rdbuf());
    hidden.close();
    std::ostream nowhere(&hidden);
    part(nowhere);
  }

  // Hands the worker's hook, if any, the report up to the part about to
  // run, its header included: what the page shows, and starts again from,
  // when the table's code traps in the part and the module ends.
  void reportSoFar() const {
    const emscripten::val hook = emscripten::val::global("symtabReport");
    if (hook.typeOf().as<std::string>() == "function") {
      hook(report.str());
    }
  }

  // Hands the worker's hook, if any, a part's outcome, for the instance
  // that goes on after a trap.
  static void partDone(const grading::PartOutcome& outcome) {
    const emscripten::val hook = emscripten::val::global("symtabPartDone");
    if (hook.typeOf().as<std::string>() != "function") {
      return;
    }
    emscripten::val findings = emscripten::val::array();
    for (const std::string& line : outcome.findings) {
      findings.call<void>("push", line);
    }
    emscripten::val view = emscripten::val::object();
    view.set("finished", outcome.finished);
    view.set("passed", outcome.verdict.passed);
    view.set("linksSound", outcome.verdict.linksSound);
    view.set("endsMidLine", outcome.endsMidLine);
    if (outcome.ending) {
      view.set("kind", static_cast<int>(outcome.ending->kind));
      view.set("status", outcome.ending->status);
      view.set("operation", outcome.ending->operation);
      view.set("detail", outcome.ending->detail);
    }
    view.set("findings", findings);
    hook(view);
  }

  const std::ostringstream& report;
  const std::vector<grading::PartOutcome>& earlier;
  const std::optional<grading::Ending>& trapped;
  std::size_t next = 0;
  RemoteHost* running = nullptr;
  FindingLog findings;  // of the part running now
};

// Keeps every part's findings, whole.
class FindingsLog final : public grading::PartLog {
 public:
  void testDone(int number, const char* title,
                const grading::PartOutcome& outcome) override {
    std::string name = "Test #" + std::to_string(number) + title;
    name.erase(name.find_last_not_of(' ') + 1);
    parts.push_back({std::move(name), outcome.findings});
  }
  void reportDone(const grading::PartOutcome& outcome) override {
    parts.push_back({"The closing report", outcome.findings});
  }

  std::vector<GradedPart> parts;
};

}  // namespace

Grading gradeTable(const std::vector<grading::PartOutcome>& earlier,
                   const std::optional<grading::Ending>& trapped,
                   const std::string& chainsUnread,
                   const std::string& placementUnchecked) {
  Grading grading;
  FindingsLog log;
  std::ostringstream report;
  {
    const FeedCin answers("1\n");
    PageRunner runner(report, earlier, trapped);
    grading::Suite<RemoteTable> suite(report, runner.tables());
    suite.unseen(grading::unseenLines(chainsUnread, placementUnchecked, false),
                 !chainsUnread.empty());
    suite.run(runner, log);
  }
  grading.report = report.str();
  grading.parts = std::move(log.parts);
  return grading;
}

}  // namespace page
