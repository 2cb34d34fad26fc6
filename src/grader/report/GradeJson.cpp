#include "report/GradeJson.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>

#include "run/RemoteTable.h"

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(s[i]);
  };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the second byte's range, per lead byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

constexpr int kSummaryPoints = 90;
constexpr int kAwardPoints = 10;

}  // namespace

std::string jsonString(std::string_view bytes) {
  std::string quoted = "\"";
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(bytes.substr(i));
      if (length == 0) {
        quoted += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
        ++i;
      } else {
        quoted.append(bytes.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\r':
        quoted += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          quoted += escape;
        } else {
          quoted += static_cast<char>(c);
        }
    }
    ++i;
  }
  quoted += '"';
  return quoted;
}

ReportRecorder::int_type ReportRecorder::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  recorded += traits_type::to_char_type(c);
  return inner->sputc(traits_type::to_char_type(c));
}

std::streamsize ReportRecorder::xsputn(const char* s, std::streamsize n) {
  recorded.append(s, static_cast<std::size_t>(n));
  return inner->sputn(s, n);
}

int ReportRecorder::sync() { return inner->pubsync(); }

std::vector<TestPoints> testPoints(const std::vector<bool>& passed) {
  const int total = static_cast<int>(passed.size());
  const int passedCount =
      static_cast<int>(std::count(passed.begin(), passed.end(), true));
  const int failedCount = total - passedCount;
  const int won = grading::summaryPoints(passedCount);
  const int lost = kSummaryPoints - won;
  std::vector<TestPoints> points;
  int passedSoFar = 0;
  int failedSoFar = 0;
  for (const bool pass : passed) {
    if (pass) {
      const int share =
          won / passedCount + (passedSoFar < won % passedCount ? 1 : 0);
      points.push_back({share, share});
      ++passedSoFar;
    } else {
      const int share =
          lost / failedCount + (failedSoFar < lost % failedCount ? 1 : 0);
      points.push_back({0, share});
      ++failedSoFar;
    }
  }
  return points;
}

JsonLog::JsonLog(const ReportRecorder& _recorder) : recorder(_recorder) {}

void JsonLog::begins() { start = recorder.text().size(); }

std::string JsonLog::sinceStart() const {
  const std::string& text = recorder.text();
  const std::size_t first = text.find_first_not_of('\n', start);
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string boundedOutput(const std::string& text) {
  if (text.size() <= kJsonOutputLimit) {
    return text;
  }
  constexpr std::size_t kEnd = std::size_t{4} << 10;
  const std::size_t start = kJsonOutputLimit - kEnd;
  const std::size_t leftOut = text.size() - start - kEnd;
  return text.substr(0, start) + "\n(" + std::to_string(leftOut) +
         " bytes left out here)\n" + text.substr(text.size() - kEnd);
}

void JsonLog::testDone(int number, const char* title,
                       const grading::PartOutcome& outcome) {
  std::string name = "Test #" + std::to_string(number) + title;
  name.erase(name.find_last_not_of(' ') + 1);
  tests.push_back({std::move(name), outcome.verdict.passed,
                   boundedOutput(sinceStart()), outcome});
}

void JsonLog::scoreDone(int points, bool linksSound) {
  score = points;
  award = linksSound;
  awardOutput = sinceStart();
}

void JsonLog::reportDone(const grading::PartOutcome& outcome) {
  closingReport = boundedOutput(sinceStart());
  closingOutcome = outcome;
}

namespace {

constexpr const char* kLeakNote =
    "(LeakSanitizer found memory that this part never freed; its report is "
    "on standard error. Leaks cost no points.)\n";

// Milliseconds as a JSON number of seconds.
std::string jsonSeconds(std::uint64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu",
                static_cast<unsigned long long>(milliseconds / 1000),
                static_cast<unsigned long long>(milliseconds % 1000));
  return text;
}

// What the grader knows of a part beside its report, as JSON members; its
// CPU time when it ran on a host.
std::string extraMembers(const grading::PartOutcome& outcome, bool hosted) {
  std::string members;
  const auto add = [&members](const std::string& member) {
    members += (members.empty() ? "" : ", ") + member;
  };
  if (!outcome.finished && outcome.ending) {
    add("\"ending\": " + jsonString(grading::endingText(*outcome.ending)));
  }
  if (!outcome.memoryError.empty()) {
    add("\"memory_error\": " + jsonString(outcome.memoryError));
  }
  if (!outcome.findings.empty()) {
    std::string list;
    for (const std::string& finding : outcome.findings) {
      list += (list.empty() ? "" : ", ") + jsonString(finding);
    }
    add("\"findings\": [" + list + "]");
  }
  if (outcome.leaked) {
    add("\"leaked\": true");
  }
  if (!outcome.errors.empty()) {
    add("\"stderr\": " + jsonString(boundedOutput(outcome.errors)));
  }
  if (hosted) {
    add("\"cpu_seconds\": " + jsonSeconds(outcome.cpuMilliseconds));
  }
  return members;
}

// The part's "extra_data", after a comma; empty when there is nothing.
std::string extraData(const grading::PartOutcome& outcome, bool hosted) {
  const std::string members = extraMembers(outcome, hosted);
  return members.empty() ? std::string()
                         : ", \"extra_data\": {" + members + "}";
}

std::string entry(const std::string& name, int points, int maxPoints,
                  bool passed, const std::string& output,
                  const std::string& extra) {
  return "    {\"name\": " + jsonString(name) +
         ", \"score\": " + std::to_string(points) +
         ", \"max_score\": " + std::to_string(maxPoints) + ", \"status\": \"" +
         (passed ? "passed" : "failed") +
         "\", \"output\": " + jsonString(output) + extra + "}";
}

const char* jsonBool(bool value) { return value ? "true" : "false"; }

// The top-level "grading" object: where the table ran, what its parts spent
// and how many a sanitizer found at fault.
std::string gradingObject(const std::string& buildSandboxed,
                          const std::string& testsSandboxed,
                          std::uint64_t cpuMilliseconds, int memoryErrors,
                          int leaks) {
  return ",\n  \"grading\": {\"build_sandboxed\": " + buildSandboxed +
         ", \"tests_sandboxed\": " + testsSandboxed +
         ", \"cpu_seconds\": " + jsonSeconds(cpuMilliseconds) +
         ", \"memory_errors\": " + std::to_string(memoryErrors) +
         ", \"leaks\": " + std::to_string(leaks) + "}";
}

}  // namespace

std::string JsonLog::gradingMembers() const {
  std::uint64_t cpu = closingOutcome.cpuMilliseconds;
  int memoryErrors = closingOutcome.memoryError.empty() ? 0 : 1;
  int leaks = closingOutcome.leaked ? 1 : 0;
  for (const Entry& e : tests) {
    cpu += e.outcome.cpuMilliseconds;
    memoryErrors += e.outcome.memoryError.empty() ? 0 : 1;
    leaks += e.outcome.leaked ? 1 : 0;
  }
  return gradingObject(
      hosts->buildSandboxed ? jsonBool(*hosts->buildSandboxed) : "null",
      jsonBool(hosts->testsSandboxed), cpu, memoryErrors, leaks);
}

std::string JsonLog::document() const {
  std::vector<bool> passed;
  std::size_t findings = closingOutcome.findings.size();
  int strictPassed = 0;
  // The closing report has no link check: under the rule, only its findings
  // can cost the award.
  bool strictAward = award && grading::strictVerdict(closingOutcome).linksSound;
  for (const Entry& e : tests) {
    passed.push_back(e.passed);
    findings += e.outcome.findings.size();
    const grading::Verdict strict = grading::strictVerdict(e.outcome);
    strictPassed += strict.passed ? 1 : 0;
    strictAward = strictAward && strict.linksSound;
  }
  const int strictScore =
      grading::summaryPoints(strictPassed) + (strictAward ? kAwardPoints : 0);
  const std::vector<TestPoints> points = testPoints(passed);
  const std::string closing = extraMembers(closingOutcome, hosts.has_value());
  std::string json =
      "{\n  \"score\": " + std::to_string(score) + ",\n  \"output\": " +
      jsonString(closingReport + (closingOutcome.leaked ? kLeakNote : "")) +
      ",\n  \"extra_data\": {\"strict_score\": " + std::to_string(strictScore) +
      ", \"findings\": " + std::to_string(findings) + ", \"build\": \"built\"" +
      (closing.empty() ? std::string()
                       : ", \"closing_report\": {" + closing + "}") +
      "}" + (hosts ? gradingMembers() : std::string()) + ",\n  \"tests\": [";
  const char* separator = "\n";
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const Entry& e = tests[i];
    json += separator;
    separator = ",\n";
    json += entry(e.name, points[i].score, points[i].maxScore, e.passed,
                  e.output + (e.outcome.leaked ? kLeakNote : ""),
                  extraData(e.outcome, hosts.has_value()));
  }
  json += separator;
  json += entry(kAwardName, award ? kAwardPoints : 0, kAwardPoints, award,
                awardOutput, "");
  json += "\n  ]\n}\n";
  return json;
}

std::string buildFailureDocument(const std::string& messages,
                                 bool buildSandboxed) {
  std::string json =
      "{\n  \"score\": 0,\n  \"output\": " + jsonString(messages) +
      ",\n  \"extra_data\": {\"strict_score\": 0, \"findings\": 0, "
      "\"build\": \"failed\"}" +
      gradingObject(jsonBool(buildSandboxed), "null", 0, 0, 0) +
      ",\n  \"tests\": [\n";
  const auto entry = [](const std::string& name, int maxScore) {
    return "    {\"name\": " + jsonString(name) +
           ", \"score\": 0, \"max_score\": " + std::to_string(maxScore) +
           ", \"status\": \"failed\", \"output\": \"\", \"extra_data\": "
           "{\"ending\": \"did not build\"}}";
  };
  // The points each test is worth when none passed, as the grader splits
  // them.
  const std::vector<TestPoints> points =
      testPoints(std::vector<bool>(grading::kTests, false));
  int number = 0;
  for (const auto& test : grading::Suite<RemoteTable>::tests()) {
    std::string name = "Test #" + std::to_string(number + 1) + test.title;
    name.erase(name.find_last_not_of(' ') + 1);
    json +=
        entry(name, points[static_cast<std::size_t>(number)].maxScore) + ",\n";
    ++number;
  }
  json += entry(kAwardName, kAwardPoints) + "\n  ]\n}\n";
  return json;
}
