#include "PageGrader.h"

#include <emscripten/val.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "SymbolTable.h"
// The reader must follow the table's own header.
#include "StreamGuards.h"
#include "host/ChainReader.h"
#include "host/HostProtocol.h"
#include "report/testMe.h"
#include "run/RemoteTable.h"

namespace page {
namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;
using hostproto::Status;

// The limit that ALLOW_MEMORY_GROWTH stops at (the build's MAXIMUM_MEMORY).
constexpr int kMemoryMegabytes = 1024;

// What was thrown, in the grader's words: the text of a std::exception.
// Emscripten's exceptions cannot name another thrown type, which the
// grader's host can.
std::string currentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

// std::cout's buffer for the length of a part: passes the report on until
// the part ends, then hides the rest of it, as the grader hides a part's
// lines after its host has failed; and remembers whether the report stood
// at the start of a line then, so that the ending line starts one.
class PartOutput final : public std::streambuf {
 public:
  // Passes on to `_inner`, and takes std::cout for the part's length: the
  // table's own lines belong in the report where they are written.
  explicit PartOutput(std::streambuf* _inner)
      : inner(_inner), saved(std::cout.rdbuf(this)) {}
  ~PartOutput() override { std::cout.rdbuf(saved); }
  PartOutput(const PartOutput&) = delete;
  PartOutput& operator=(const PartOutput&) = delete;

  void mute() { muted = true; }
  bool atLineStart() const { return lineStart; }

 protected:
  int_type overflow(int_type c) override {
    if (muted || traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    lineStart = traits_type::to_char_type(c) == '\n';
    return inner->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (muted) {
      return n;
    }
    if (n > 0) {
      lineStart = s[n - 1] == '\n';
    }
    return inner->sputn(s, n);
  }
  int sync() override { return inner->pubsync(); }

 private:
  std::streambuf* inner;
  std::streambuf* saved;
  bool muted = false;
  bool lineStart = true;
};

// One part's tables, served here as host/TableHost.cpp serves them to the
// grader, walks of the chains included, so that RemoteTable sees the same
// replies. An operation that throws ends the part, in the grader's words.
class LocalHost final : public RemoteHost {
 public:
  explicit LocalHost(PartOutput& _output) : output(_output) {}
  ~LocalHost() override = default;
  LocalHost(const LocalHost&) = delete;
  LocalHost& operator=(const LocalHost&) = delete;

  std::optional<Reply> call(const Request& request) override {
    if (ending) {
      return std::nullopt;
    }
    announce(request);
    Reply reply;
    try {
      reply.value = apply(request, reply);
    } catch (const std::bad_alloc&) {
      end(Kind::kOutOfMemory, request, std::to_string(kMemoryMegabytes));
      return std::nullopt;
    } catch (...) {
      end(Kind::kThrew, request, currentException());
      return std::nullopt;
    }
    if (reply.status == Status::kRefused) {
      end(Kind::kProtocol, {},
          "the host refused the request (" +
              std::string(reply.text, reply.textLength) + ")");
      return std::nullopt;
    }
    return reply;
  }

  std::string listing() const override { return printed; }

  // The part's outcome once it has run, by the grader's strict rule for a
  // folder's table: a finding fails the test.
  grading::PartOutcome outcome(grading::Verdict verdict,
                               FindingLog findings) const {
    grading::PartOutcome result;
    result.finished = !ending;
    result.verdict = verdict;
    result.ending = ending;
    result.endsMidLine = ending && !endedAtLineStart;
    result.findings = std::move(findings);
    result.verdict = grading::strictVerdict(result);
    return result;
  }

  // Runs the destructors of the tables that the part left, as the host
  // does when the grader ends it.
  void destroyAll() {
    for (auto& table : tables) {
      table.reset();
    }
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

  using Kind = grading::Ending::Kind;

  void end(Kind kind, const Request& request, std::string detail) {
    grading::Ending how;
    how.kind = kind;
    how.operation = describeRequest(request);
    how.detail = std::move(detail);
    ending = std::move(how);
    endedAtLineStart = output.atLineStart();
    output.mute();
  }

  std::int32_t apply(const Request& request, Reply& reply) {
    const std::string key(request.key, request.keyLength);
    if (request.op == Op::kBuild) {
      for (auto& slot : tables) {
        if (!slot) {
          slot = std::make_unique<SymbolTable>(request.argument, false);
          const hostproto::WalkWriter walk(text(reply),
                                           chainreader::bucketCount(*slot), -1);
          reply.textLength = static_cast<std::uint16_t>(walk.bytes());
          return static_cast<std::int32_t>(&slot - tables);
        }
      }
      return refuse(reply, "too many tables");
    }
    SymbolTable* table = find(request.table);
    if (table == nullptr) {
      return refuse(reply, "no such table");
    }
    // The const operations are called on a const table, as the suite
    // calls them.
    const SymbolTable& view = *table;
    switch (request.op) {
      case Op::kDestroy:
        tables[request.table].reset();
        return 0;
      case Op::kInsertKeyVal: {
        const bool isNew = table->insertKeyVal(key, request.argument);
        walkChainOf(*table, key, reply);
        return isNew ? 1 : 0;
      }
      case Op::kDeleteKey: {
        const bool wasThere = table->deleteKey(key);
        walkChainOf(*table, key, reply);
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
        printMe(view);
        walkAll(*table, 0, 0, reply);
        return 0;
      case Op::kTestLinks: {
        const bool sound = view.testLinks();
        walkAll(*table, 0, 0, reply);
        return sound ? 1 : 0;
      }
      case Op::kWalk:
        walkAll(*table, request.argument,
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

  // The listing goes into the report, and is kept for the grader's check
  // of it.
  void printMe(const SymbolTable& table) {
    {
      const CaptureCout out;
      table.printMe();
      printed = out.str();
    }
    std::cout << printed;
  }

  static unsigned char* text(Reply& reply) {
    return reinterpret_cast<unsigned char*>(reply.text);
  }

  // Every chain from node `firstNode` of bucket `firstBucket`, with
  // getSize(), as far as it fits the reply.
  static void walkAll(SymbolTable& table, int firstBucket,
                      std::size_t firstNode, Reply& reply) {
    const int buckets = chainreader::bucketCount(table);
    const SymbolTable& view = table;
    hostproto::WalkWriter walk(text(reply), buckets,
                               buckets < 0 ? -1 : view.getSize());
    for (int bucket = firstBucket; bucket >= 0 && bucket < buckets; ++bucket) {
      if (!walk.add(chainreader::readChain(table, bucket),
                    bucket == firstBucket ? firstNode : 0)) {
        break;
      }
    }
    reply.textLength = static_cast<std::uint16_t>(walk.bytes());
  }

  // The chain that the table's own hashFunction gives `key`: one page,
  // which says so when that is no bucket of the table.
  static void walkChainOf(SymbolTable& table, const std::string& key,
                          Reply& reply) {
    const int buckets = chainreader::bucketCount(table);
    hostproto::WalkWriter walk(text(reply), buckets, -1);
    if (buckets >= 0) {
      const int home = chainreader::homeOf(table, key);
      const bool inside = home >= 0 && home < buckets;
      chainwalk::WalkedChain chain;
      chain.bucket = home;
      walk.add(inside ? chainreader::readChain(table, home) : chain, 0,
               !inside);
    }
    reply.textLength = static_cast<std::uint16_t>(walk.bytes());
  }

  SymbolTable* find(std::uint32_t number) const {
    return number < hostproto::kMaxTables ? tables[number].get() : nullptr;
  }

  static std::int32_t refuse(Reply& reply, const char* why) {
    reply.status = Status::kRefused;
    const std::size_t length =
        std::min(std::strlen(why), hostproto::kMaxTextBytes);
    std::memcpy(reply.text, why, length);
    reply.textLength = static_cast<std::uint16_t>(length);
    return 0;
  }

  PartOutput& output;
  std::unique_ptr<SymbolTable> tables[hostproto::kMaxTables];
  std::string printed;  // what the last printMe() wrote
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
      PartOutput output(suite.rdbuf());
      std::ostream lines(&output);
      LocalHost host(output);
      findings.clear();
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
    PartOutput output(suite.rdbuf());
    output.mute();
    std::ostream nowhere(&output);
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
                   const std::optional<grading::Ending>& trapped) {
  Grading grading;
  FindingsLog log;
  std::ostringstream report;
  {
    const FeedCin answers("1\n");
    PageRunner runner(report, earlier, trapped);
    grading::Suite<RemoteTable>(report, runner.tables()).run(runner, log);
  }
  grading.report = report.str();
  grading.parts = std::move(log.parts);
  return grading;
}

}  // namespace page
