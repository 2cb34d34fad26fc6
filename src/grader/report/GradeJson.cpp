#include "report/GradeJson.h"

#include <cmath>
#include <cstdint>
#include <ostream>
#include <utility>

#include "SymbolTable.h"
#include "report/testMe.h"

namespace {

// These must agree with the 90 in grading::summaryPoints() and the 10 in the suite's finalScore(),
// or the entries no longer add up to the score.
constexpr int kSummaryPoints = 90;
constexpr int kAwardPoints = 10;

// A test's name as the JSON has it: its header without the trailing blanks.
std::string testName(int number, const char* title) {
  std::string name = "Test #" + std::to_string(number) + title;
  // The name starts with "Test", so a character other than a blank is found. " constainsKey() " as
  // test 7 gives "Test #7 constainsKey()".
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

}  // namespace

ReportRecorder::int_type ReportRecorder::overflow(int_type c) {
  // An eof argument brings no byte; not_eof() returns some other value, since eof would mean
  // failure.
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  // No put area is ever set up, so single characters arrive here one by one and none waits in a
  // buffer.
  recorded += traits_type::to_char_type(c);
  return inner->sputc(traits_type::to_char_type(c));
}

std::streamsize ReportRecorder::xsputn(const char* s, std::streamsize n) {
  recorded.append(s, static_cast<std::size_t>(n));
  // The count is the inner buffer's own, so the stream sees its short writes; the copy has all n
  // bytes either way.
  return inner->sputn(s, n);
}

int ReportRecorder::sync() { return inner->pubsync(); }

std::vector<TestPoints> testPoints(const std::vector<bool>& passed) {
  // In hundredths, so that the JSON's two decimals hold it exactly.
  const double share =
      std::round(kSummaryPoints * 100.0 / grading::kTests) / 100.0;
  std::vector<TestPoints> points;
  points.reserve(passed.size());
  for (const bool pass : passed) {
    points.push_back({pass ? share : 0.0, share});
  }
  return points;
}

JsonLog::JsonLog(const ReportRecorder& _recorder) : recorder(_recorder) {}

void JsonLog::begins() { start = recorder.text().size(); }

std::string JsonLog::sinceStart() const {
  const std::string& text = recorder.text();
  // A test's header begins with a line feed, which is dropped here. If only line feeds follow, the
  // search gives npos, which substr() would answer with an exception.
  const std::size_t first = text.find_first_not_of('\n', start);
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string boundedOutput(const std::string& text) {
  if (text.size() <= kJsonOutputLimit) {
    return text;
  }
  constexpr std::size_t kEnd = std::size_t{4} << 10;
  const std::size_t start = kJsonOutputLimit - kEnd;
  // Cannot wrap, as the text is longer than the limit. Of 70000 bytes, the first 61440 and the
  // last 4096 stay and 4464 go. The cut counts bytes and may split a UTF-8 character; jsonString()
  // replaces the loose bytes.
  const std::size_t leftOut = text.size() - start - kEnd;
  return text.substr(0, start) + "\n(" + std::to_string(leftOut) +
         " bytes left out here)\n" + text.substr(text.size() - kEnd);
}

void JsonLog::testDone(int number, const char* title,
                       const grading::PartOutcome& outcome) {
  tests.push_back({testName(number, title), outcome.verdict.passed,
                   boundedOutput(sinceStart()), outcome, std::nullopt, ""});
}

void JsonLog::caseFound(int number, const std::string& data,
                        const shown::Shown& block) {
  if (number < 1 || static_cast<std::size_t>(number) > tests.size()) {
    return;
  }
  Entry& e = tests[static_cast<std::size_t>(number) - 1];
  e.found = nlohmann::ordered_json::parse(data);
  e.caseText = block.text();
}

void JsonLog::beyondFound(const std::string& data, const shown::Shown& block) {
  beyond.push_back(nlohmann::ordered_json::parse(data));
  beyondText += block.text();
}

void JsonLog::scoreDone(int points, bool linksSound) {
  // The suite's points already include the award; linksSound only decides the award's own entry.
  score = points;
  award = linksSound;
  awardOutput = sinceStart();
}

void JsonLog::reportDone(const grading::PartOutcome& outcome) {
  // Taken before the suite writes its closing prompt, which therefore stays out of the JSON.
  closingReport = boundedOutput(sinceStart());
  closingOutcome = outcome;
}

namespace {

using Json = nlohmann::ordered_json;

// The line a part that leaked gets in its output, with what leaks cost.
std::string leakNote(int leakCost) {
  return "(LeakSanitizer found memory that this part never freed; its report "
         "is on standard error. " +
         (leakCost == 0 ? std::string("Leaks cost no points.")
                        : "Each part that leaks costs " +
                              std::to_string(leakCost) + " points.") +
         ")\n";
}

// Milliseconds as seconds, for the layout's three decimals.
double seconds(std::uint64_t milliseconds) {
  return static_cast<double>(milliseconds) / 1000.0;
}

// What the grader knows of a part beside its report; its CPU time when it
// ran on a host.
Json extraMembers(const grading::PartOutcome& outcome, bool hosted) {
  Json members = Json::object();
  if (!outcome.finished && outcome.ending) {
    members["ending"] = grading::endingText(*outcome.ending).text();
  }
  if (!outcome.memoryError.empty()) {
    members["memory_error"] = outcome.memoryError.text();
  }
  if (!outcome.findings.empty()) {
    members["findings"] = outcome.findings;
  }
  if (!outcome.linkFindings.empty()) {
    members["link_findings"] = outcome.linkFindings.size();
  }
  if (outcome.leaked) {
    members["leaked"] = true;
  }
  if (!outcome.errors.empty()) {
    members["stderr"] = boundedOutput(outcome.errors.text());
  }
  if (hosted) {
    members["cpu_seconds"] = seconds(outcome.cpuMilliseconds);
  }
  return members;
}

Json entry(const std::string& name, const Json& points, const Json& maxPoints,
           bool passed, const std::string& output) {
  return Json{{"name", name},
              {"score", points},
              {"max_score", maxPoints},
              {"status", passed ? "passed" : "failed"},
              {"output", output}};
}

Json confinementOf(const Json& sandboxed, bool unprivileged) {
  return sandboxed.is_boolean()
             ? Json(confinementName(sandboxed.get<bool>(), unprivileged))
             : Json(nullptr);
}

Json optionalWord(const std::optional<std::string>& word) {
  return word ? Json(*word) : Json(nullptr);
}

// "yes", or "no: " and why not.
std::string yesOrWhyNot(const std::string& whyNot) {
  return whyNot.empty() ? "yes" : "no: " + whyNot;
}

// The top-level "grading" object: where the table ran, what its parts spent
// and how many a sanitizer found at fault.
Json gradingObject(const Json& buildSandboxed, const Json& testsSandboxed,
                   const Json& buildTasksCounted, const Json& tasksCounted,
                   bool unprivileged, std::uint64_t cpuMilliseconds,
                   int memoryErrors, int leaks) {
  return Json{
      {"build_sandboxed", buildSandboxed},
      {"tests_sandboxed", testsSandboxed},
      {"build_confinement", confinementOf(buildSandboxed, unprivileged)},
      {"tests_confinement", confinementOf(testsSandboxed, unprivileged)},
      {"build_tasks_counted_by", buildTasksCounted},
      {"tasks_counted_by", tasksCounted},
      {"cpu_seconds", seconds(cpuMilliseconds)},
      {"memory_errors", memoryErrors},
      {"leaks", leaks}};
}

}  // namespace

const char* confinementName(bool sandboxed, bool unprivileged) {
  if (sandboxed) {
    return "bubblewrap";
  }
  return unprivileged ? "unprivileged user" : "none";
}

int JsonLog::leakedParts() const {
  int leaked = closingOutcome.leaked ? 1 : 0;
  for (const Entry& e : tests) {
    leaked += e.outcome.leaked ? 1 : 0;
  }
  return leaked;
}

nlohmann::ordered_json JsonLog::gradingMembers() const {
  std::uint64_t cpu = closingOutcome.cpuMilliseconds;
  int memoryErrors = closingOutcome.memoryError.empty() ? 0 : 1;
  for (const Entry& e : tests) {
    cpu += e.outcome.cpuMilliseconds;
    memoryErrors += e.outcome.memoryError.empty() ? 0 : 1;
  }
  Json members = gradingObject(
      hosts->buildSandboxed ? Json(*hosts->buildSandboxed) : Json(nullptr),
      hosts->testsSandboxed, optionalWord(hosts->buildTasksCounted),
      hosts->kernelCounted ? "kernel" : "launcher", hosts->unprivileged, cpu,
      memoryErrors, leakedParts());
  members["chains_read"] = yesOrWhyNot(chainsUnread);
  // Chains not read are chains whose keys' buckets are not checked either.
  members["placement_checked"] =
      yesOrWhyNot(chainsUnread.empty() || !placementUnchecked.empty()
                      ? placementUnchecked
                      : std::string("its chains are not read"));
  return members;
}

// Each part's verdict under the suite's rules is kept beside the one that
// counted, so the score under either rule comes from the same run: under
// --lenient the verdicts alone, under --strict the findings fail their part
// and withhold the award. The closing report has no link check: under the
// strict rule, only its findings can cost the award.
nlohmann::ordered_json JsonLog::extraData() const {
  std::size_t findings = closingOutcome.findings.size();
  int strictPassed = 0;
  int lenientPassed = 0;
  bool lenientAward = true;
  bool strictAward =
      grading::strictVerdict(grading::lenientVerdict(closingOutcome),
                             closingOutcome)
          .linksSound;
  for (const Entry& e : tests) {
    findings += e.outcome.findings.size();
    const grading::Verdict suite = grading::lenientVerdict(e.outcome);
    const grading::Verdict strict = grading::strictVerdict(suite, e.outcome);
    strictPassed += strict.passed ? 1 : 0;
    lenientPassed += suite.passed ? 1 : 0;
    strictAward = strictAward && strict.linksSound;
    lenientAward = lenientAward && suite.linksSound;
  }
  const auto scored = [this](int passed, bool awarded) {
    return grading::leaksCharged(
        grading::summaryPoints(passed) + (awarded ? kAwardPoints : 0),
        leakedParts(), leakCost);
  };
  Json extra{{"strict_score", scored(strictPassed, strictAward)},
             {"lenient_score", scored(lenientPassed, lenientAward)},
             {"findings", findings},
             {"build", "built"}};
  if (leakCost > 0) {
    extra["leak_cost"] = leakCost;
  }
  return extra;
}

std::string JsonLog::document() const {
  std::vector<bool> passed;
  for (const Entry& e : tests) {
    passed.push_back(e.passed);
  }
  const std::vector<TestPoints> points = testPoints(passed);
  Json extra = extraData();
  const Json closing = extraMembers(closingOutcome, hosts.has_value());
  if (!closing.empty()) {
    extra["closing_report"] = closing;
  }
  if (!beyond.empty()) {
    // Feedback, not score: after the report, as the report shows it.
    extra["beyond"] = beyond;
  }
  Json json{{"score", grading::leaksCharged(score, leakedParts(), leakCost)},
            {"output", closingReport +
                           (closingOutcome.leaked ? leakNote(leakCost) : "") +
                           beyondText},
            {"extra_data", extra}};
  if (hosts) {
    json["grading"] = gradingMembers();
  }
  Json entries = Json::array();
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const Entry& e = tests[i];
    Json test = entry(
        e.name, points[i].score, points[i].maxScore, e.passed,
        e.output + (e.outcome.leaked ? leakNote(leakCost) : "") + e.caseText);
    Json members = extraMembers(e.outcome, hosts.has_value());
    if (e.found) {
      // Under extra_data: a platform reads only its own keys of a test.
      members["case"] = *e.found;
    }
    if (!members.empty()) {
      test["extra_data"] = members;
    }
    entries.push_back(std::move(test));
  }
  entries.push_back(entry(kAwardName, award ? kAwardPoints : 0, kAwardPoints,
                          award, awardOutput));
  json["tests"] = std::move(entries);
  return layoutDocument(json);
}

std::string buildFailureDocument(
    const shown::Shown& messages, std::optional<bool> buildSandboxed,
    const std::optional<std::string>& buildTasksCounted, bool unprivileged) {
  Json json{{"score", 0},
            {"output", messages.text()},
            {"extra_data", Json{{"strict_score", 0},
                                {"lenient_score", 0},
                                {"findings", 0},
                                {"build", "failed"}}},
            {"grading", gradingObject(buildSandboxed ? Json(*buildSandboxed)
                                                     : Json(nullptr),
                                      nullptr, optionalWord(buildTasksCounted),
                                      nullptr, unprivileged, 0, 0, 0)}};
  // The points each test is worth when none passed, as the grader splits
  // them.
  const std::vector<TestPoints> points =
      testPoints(std::vector<bool>(grading::kTests, false));
  const Json didNotBuild{{"ending", "did not build"}};
  Json entries = Json::array();
  int number = 0;
  // The tests and their titles are the suite's, whatever table it runs on:
  // symtab's own names them here, so the report needs no runner.
  for (const auto& test : grading::Suite<SymbolTable>::tests()) {
    const TestPoints& these = points[static_cast<std::size_t>(number)];
    Json failed = entry(testName(number + 1, test.title), these.score,
                        these.maxScore, false, "");
    failed["extra_data"] = didNotBuild;
    entries.push_back(std::move(failed));
    ++number;
  }
  Json award = entry(kAwardName, 0, kAwardPoints, false, "");
  award["extra_data"] = didNotBuild;
  entries.push_back(std::move(award));
  json["tests"] = std::move(entries);
  return layoutDocument(json);
}
