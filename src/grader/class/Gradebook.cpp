#include "class/Gradebook.h"

#include <cstdio>
#include <iterator>
#include <optional>

#include "report/testMe.h"

namespace {

// How each failed test ended: "5: ran out of time: ...; 12: failed".
std::string endings(const GradedSubmission& g) {
  if (g.build != "built") {
    return "did not build";
  }
  std::string text;
  for (std::size_t i = 0; i < g.tests.size() && i < grading::kTests; ++i) {
    const TestResult& t = g.tests[i];
    if (!t.passed) {
      text += (text.empty() ? "" : "; ") + std::to_string(i + 1) + ": " +
              (t.ending.empty() ? "failed" : t.ending);
    }
  }
  return text;
}

std::string yesNo(const std::optional<bool>& value) {
  if (!value) {
    return "";
  }
  return *value ? "yes" : "no";
}

}  // namespace

std::string cpuText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

std::string csvField(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(field);
  }
  std::string quoted = "\"";
  for (const char c : field) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + "\"";
}

std::string csvRecord(const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    row += (i == 0 ? "" : ",") + csvField(fields[i]);
  }
  return row + "\r\n";
}

std::string cellText(const std::string& text) {
  if (!text.empty() &&
      std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) {
    return "'" + text;
  }
  return text;
}

std::vector<std::string> gradebookHeader() {
  std::vector<std::string> header = {"folder", "files", "score",
                                     "strict score"};
  for (int i = 1; i <= grading::kTests; ++i) {
    header.push_back("test " + std::to_string(i));
  }
  // In the program's data as whole words, not cut into a compiler's
  // immediates.
  static const char* const kOthers[] = {
      "double links",    "build",           "endings",     "findings",
      "memory errors",   "leaks",           "cpu seconds", "build sandboxed",
      "tests sandboxed", "tasks counted by"};
  header.insert(header.end(), std::begin(kOthers), std::end(kOthers));
  for (int i = 1; i <= grading::kTests; ++i) {
    header.push_back("test " + std::to_string(i) + " points");
  }
  return header;
}

std::vector<std::string> gradedRow(const Submission& s,
                                   const GradedSubmission& g) {
  std::vector<std::string> row = {cellText(s.folder), s.name + "/",
                                  std::to_string(g.score),
                                  std::to_string(g.strictScore)};
  for (std::size_t i = 0; i < grading::kTests; ++i) {
    row.emplace_back(g.tests[i].passed ? "passed" : "failed");
  }
  const auto counted = [&g](int count) {
    return g.hasGrading ? std::to_string(count) : std::string();
  };
  row.insert(
      row.end(),
      {std::to_string(g.tests.back().score), g.build, endings(g),
       std::to_string(g.findings), counted(g.memoryErrors), counted(g.leaks),
       g.hasGrading ? cpuText(g.cpuSeconds) : "", yesNo(g.buildSandboxed),
       yesNo(g.testsSandboxed), g.tasksCountedBy});
  for (std::size_t i = 0; i < grading::kTests; ++i) {
    row.push_back(std::to_string(g.tests[i].score));
  }
  return row;
}

std::vector<std::string> ungradedRow(const Submission& s) {
  std::vector<std::string> row(gradebookHeader().size());
  row[0] = cellText(s.folder);
  row[1] = s.name + "/";
  const std::size_t build = 4 + grading::kTests + 1;
  row[build] = s.built ? "built" : "failed";
  row[build + 1] = "not graded: " + s.notGraded;
  return row;
}
