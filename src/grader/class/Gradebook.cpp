#include "class/Gradebook.h"

#include <cstdio>
#include <functional>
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

namespace {

// One column of the gradebook: its name in the header, its cell for a
// submission graded and, when it has one, for a submission not graded (whose
// other cells are empty). The table's order is the columns' order, so no
// cell is placed by counting.
struct Column {
  std::string name;
  std::function<std::string(const Submission&, const GradedSubmission&)> graded;
  std::function<std::string(const Submission&)> ungraded;
};

// The columns: who, the scores, each test's verdict, what else the grader
// saw, where the table ran, then each test's points.
const std::vector<Column>& columns() {
  static const std::vector<Column> table = [] {
    const auto folder = [](const Submission& s) { return cellText(s.folder); };
    const auto files = [](const Submission& s) { return s.name + "/"; };
    const auto counted = [](int GradedSubmission::*count) {
      return [count](const Submission& /*s*/, const GradedSubmission& g) {
        return g.hasGrading ? std::to_string(g.*count) : std::string();
      };
    };
    std::vector<Column> made = {
        {"folder",
         [folder](const Submission& s, const GradedSubmission& /*g*/) {
           return folder(s);
         },
         folder},
        {"files",
         [files](const Submission& s, const GradedSubmission& /*g*/) {
           return files(s);
         },
         files},
        {"score",
         [](const Submission& /*s*/, const GradedSubmission& g) {
           return std::to_string(g.score);
         },
         nullptr},
        {"strict score",
         [](const Submission& /*s*/, const GradedSubmission& g) {
           return std::to_string(g.strictScore);
         },
         nullptr}};
    for (std::size_t i = 0; i < grading::kTests; ++i) {
      made.push_back({"test " + std::to_string(i + 1),
                      [i](const Submission& /*s*/, const GradedSubmission& g) {
                        return std::string(g.tests[i].passed ? "passed"
                                                             : "failed");
                      },
                      nullptr});
    }
    const std::vector<Column> others = {
        {"double links",
         [](const Submission& /*s*/, const GradedSubmission& g) {
           return std::to_string(g.tests.back().score);
         },
         nullptr},
        {"build",
         [](const Submission& /*s*/, const GradedSubmission& g) {
           return g.build;
         },
         [](const Submission& s) {
           return std::string(s.built ? "built" : "failed");
         }},
        {"endings",
         [](const Submission& /*s*/, const GradedSubmission& g) {
           return endings(g);
         },
         [](const Submission& s) {
           return "not graded: " + s.graded.error().what;
         }},
        {"findings",
         [](const Submission& /*s*/, const GradedSubmission& g) {
           return std::to_string(g.findings);
         },
         nullptr},
        {"memory errors", counted(&GradedSubmission::memoryErrors), nullptr},
        {"leaks", counted(&GradedSubmission::leaks), nullptr},
        {"cpu seconds",
         [](const Submission& /*s*/, const GradedSubmission& g) {
           return g.hasGrading ? cpuText(g.cpuSeconds) : std::string();
         },
         nullptr},
        {"build sandboxed",
         [](const Submission& /*s*/, const GradedSubmission& g) {
           return yesNo(g.buildSandboxed);
         },
         nullptr},
        {"tests sandboxed",
         [](const Submission& /*s*/, const GradedSubmission& g) {
           return yesNo(g.testsSandboxed);
         },
         nullptr}};
    made.insert(made.end(), others.begin(), others.end());
    for (std::size_t i = 0; i < grading::kTests; ++i) {
      made.push_back({"test " + std::to_string(i + 1) + " points",
                      [i](const Submission& /*s*/, const GradedSubmission& g) {
                        return std::to_string(g.tests[i].score);
                      },
                      nullptr});
    }
    return made;
  }();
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
