#include "class/Gradebook.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include "report/testMe.h"
#include "text/Shown.h"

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
              (t.ending.empty() ? "failed" : t.ending.text());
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

namespace {

// One column of the gradebook: its name in the header, its cell for a
// submission graded and for one not graded. The table's order is the
// columns' order, so no cell is placed by counting.
struct Column {
  std::string name;
  std::function<std::string(const Submission&, const GradedSubmission&)> graded;
  std::function<std::string(const Submission&)> ungraded;
};

using OfSubmission = std::string (*)(const Submission&);
using OfResults = std::function<std::string(const GradedSubmission&)>;

// A column of the submission itself, graded or not.
Column ofSubmission(std::string name, OfSubmission cell) {
  return {std::move(name),
          [cell](const Submission& s, const GradedSubmission& /*g*/) {
            return cell(s);
          },
          cell};
}

// A column of the results; for a submission not graded, `ungraded`'s cell,
// or an empty one.
Column ofResults(std::string name, OfResults cell,
                 OfSubmission ungraded = nullptr) {
  return {
      std::move(name),
      [cell = std::move(cell)](const Submission& /*s*/,
                               const GradedSubmission& g) { return cell(g); },
      [ungraded](const Submission& s) {
        return ungraded != nullptr ? ungraded(s) : std::string();
      }};
}

// A count the "grading" object holds, empty when there is none.
OfResults counted(int GradedSubmission::*count) {
  return [count](const GradedSubmission& g) {
    return g.hasGrading ? std::to_string(g.*count) : std::string();
  };
}

std::vector<Column> makeColumns() {
  std::vector<Column> columns = {
      // The folder as given, a submission's own name: through the door, as
      // a line of its own, then kept from reading as a formula.
      ofSubmission("folder",
                   [](const Submission& s) {
                     return cellText(shown::asLine(s.folder).text());
                   }),
      ofSubmission("files", [](const Submission& s) { return s.name + "/"; }),
      ofResults(
          "score",
          [](const GradedSubmission& g) { return std::to_string(g.score); }),
      ofResults("strict score", [](const GradedSubmission& g) {
        return std::to_string(g.strictScore);
      })};
  for (std::size_t i = 0; i < grading::kTests; ++i) {
    columns.push_back(ofResults("test " + std::to_string(i + 1),
                                [i](const GradedSubmission& g) -> std::string {
                                  return g.tests[i].passed ? "passed"
                                                           : "failed";
                                }));
  }
  const Column others[] = {
      ofResults("double links",
                [](const GradedSubmission& g) {
                  return std::to_string(g.tests.back().score);
                }),
      ofResults(
          "build", [](const GradedSubmission& g) { return g.build; },
          [](const Submission& s) -> std::string {
            return s.built ? "built" : "failed";
          }),
      ofResults("endings", endings,
                [](const Submission& s) {
                  return "not graded: " + s.graded.error().what;
                }),
      ofResults(
          "findings",
          [](const GradedSubmission& g) { return std::to_string(g.findings); }),
      ofResults("memory errors", counted(&GradedSubmission::memoryErrors)),
      ofResults("leaks", counted(&GradedSubmission::leaks)),
      ofResults("cpu seconds",
                [](const GradedSubmission& g) {
                  return g.hasGrading ? cpuText(g.cpuSeconds) : std::string();
                }),
      ofResults(
          "build sandboxed",
          [](const GradedSubmission& g) { return yesNo(g.buildSandboxed); }),
      ofResults(
          "tests sandboxed",
          [](const GradedSubmission& g) { return yesNo(g.testsSandboxed); }),
      ofResults("tasks counted by",
                [](const GradedSubmission& g) { return g.tasksCountedBy; })};
  columns.insert(columns.end(), std::begin(others), std::end(others));
  for (std::size_t i = 0; i < grading::kTests; ++i) {
    columns.push_back(ofResults("test " + std::to_string(i + 1) + " points",
                                [i](const GradedSubmission& g) {
                                  return std::to_string(g.tests[i].score);
                                }));
  }
  return columns;
}

// The columns: who, the scores, each test's verdict, what else the grader
// saw, where the table ran, then each test's points.
const std::vector<Column>& columns() {
  static const std::vector<Column> table = makeColumns();
  return table;
}

}  // namespace

std::vector<std::string> gradebookHeader() {
  std::vector<std::string> header;
  for (const Column& column : columns()) {
    header.push_back(column.name);
  }
  return header;
}

std::vector<std::string> gradedRow(const Submission& s,
                                   const GradedSubmission& g) {
  std::vector<std::string> row;
  for (const Column& column : columns()) {
    row.push_back(column.graded(s, g));
  }
  return row;
}

std::vector<std::string> ungradedRow(const Submission& s) {
  std::vector<std::string> row;
  for (const Column& column : columns()) {
    row.push_back(column.ungraded ? column.ungraded(s) : std::string());
  }
  return row;
}
