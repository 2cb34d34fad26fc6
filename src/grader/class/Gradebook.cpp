#include "class/Gradebook.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include "class/NameOrder.h"
#include "class/Names.h"
#include "report/testMe.h"
#include "text/Shown.h"

namespace {

// What a failed test's report says first, or "failed" when it says nothing.
std::string failedText(const TestResult& t) {
  return t.message.empty() ? "failed" : t.message.text();
}

// How each failed test ended, or its first message: "5: ran out of time:
// ...; 12: rehashIntoNew() lost key ...".
std::string endings(const GradedSubmission& g) {
  if (g.build != "built") {
    return "did not build";
  }
  std::string text;
  for (std::size_t i = 0; i < g.tests.size() && i < grading::kTests; ++i) {
    const TestResult& t = g.tests[i];
    if (!t.passed) {
      text += (text.empty() ? "" : "; ") + std::to_string(i + 1) + ": " +
              failedText(t);
    }
  }
  return cellText(text);
}

// A test's verdict: "passed", or "failed: " and its first message.
std::string verdictText(const TestResult& t) {
  if (t.passed) {
    return "passed";
  }
  return t.message.empty() ? "failed" : "failed: " + t.message.text();
}

// Points as the JSON has them: whole, or to the hundredth.
std::string pointsText(double points) {
  char text[32];
  const double whole = std::round(points);
  if (std::fabs(points - whole) < 0.005) {
    std::snprintf(text, sizeof text, "%.0f", whole);
  } else {
    std::snprintf(text, sizeof text, "%.2f", points);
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

double slowestFirst(std::vector<std::pair<double, std::string>>& cpu) {
  std::sort(cpu.begin(), cpu.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::size_t n = cpu.size();
  return n % 2 == 1 ? cpu[n / 2].first
                    : (cpu[n / 2 - 1].first + cpu[n / 2].first) / 2;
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

// Works on the bare cell, before any CSV quoting: =a,b becomes '=a,b here, and csvField() then
// puts quotes around the whole.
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

// The length of each failed test's smallest case, "#12: 3, #14: 2": one
// cell, so that a teacher reads at a glance how simple a bug is without 14
// columns that are empty for most rows.
std::string caseLengths(const GradedSubmission& g) {
  std::string cell;
  for (std::size_t i = 0; i < g.tests.size(); ++i) {
    if (g.tests[i].caseLength) {
      cell += (cell.empty() ? "#" : ", #") + std::to_string(i + 1) + ": " +
              std::to_string(*g.tests[i].caseLength);
    }
  }
  return cell;
}

std::vector<Column> makeColumns() {
  std::vector<Column> columns = {
      // The folder's own name made portable, the key the rows are sorted by.
      ofSubmission("name",
                   [](const Submission& s) {
                     return cellText(safeName(baseName(s.folder)));
                   }),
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
      ofResults("lenient score", [](const GradedSubmission& g) {
        return g.lenientScore ? std::to_string(*g.lenientScore) : std::string();
      })};
  for (std::size_t i = 0; i < grading::kTests; ++i) {
    columns.push_back(ofResults("test " + std::to_string(i + 1),
                                [i](const GradedSubmission& g) {
                                  return cellText(verdictText(g.tests[i]));
                                }));
  }
  const Column others[] = {
      ofResults("double links",
                [](const GradedSubmission& g) {
                  return pointsText(g.tests.back().score);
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
      ofResults("case lengths", caseLengths),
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
                [](const GradedSubmission& g) { return g.tasksCountedBy; }),
      ofResults(
          "build tasks counted by",
          [](const GradedSubmission& g) { return g.buildTasksCountedBy; }),
      ofResults("chains read",
                [](const GradedSubmission& g) {
                  return cellText(shown::asLine(g.chainsRead).text());
                }),
      ofResults("placement checked", [](const GradedSubmission& g) {
        return cellText(shown::asLine(g.placementChecked).text());
      })};
  columns.insert(columns.end(), std::begin(others), std::end(others));
  for (std::size_t i = 0; i < grading::kTests; ++i) {
    columns.push_back(ofResults("test " + std::to_string(i + 1) + " points",
                                [i](const GradedSubmission& g) {
                                  return pointsText(g.tests[i].score);
                                }));
  }
  return columns;
}

// The columns: who (the name first, the one rows are sorted by), the
// scores, each test's verdict, what else the grader saw, where the table
// ran, then each test's points.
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

namespace {

// Reads one field of a record at `at`, quoted or not, into `field`; the
// position after it, or npos when a quote is out of place.
std::size_t readField(std::string_view text, std::size_t at,
                      std::string& field) {
  if (at < text.size() && text[at] == '"') {
    for (++at; at < text.size(); ++at) {
      if (text[at] != '"') {
        field += text[at];
      } else if (at + 1 < text.size() && text[at + 1] == '"') {
        field += '"';
        ++at;
      } else {
        return at + 1;
      }
    }
    return std::string_view::npos;  // no closing quote
  }
  const std::size_t end = text.find_first_of(",\r\n\"", at);
  field = std::string(text.substr(at, end - at));
  return end != std::string_view::npos && text[end] == '"'
             ? std::string_view::npos
             : std::min(end, text.size());
}

}  // namespace

sys::Expected<std::vector<std::vector<std::string>>> readCsv(
    std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  std::vector<std::vector<std::string>> records;
  std::size_t at = 0;
  while (at < text.size()) {
    std::vector<std::string> record;
    for (;;) {
      std::string field;
      at = readField(text, at, field);
      if (at == std::string_view::npos) {
        return sys::fail("a quote out of place in record " +
                         std::to_string(records.size() + 1));
      }
      record.push_back(std::move(field));
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      if (at < text.size() && text[at] == '\r') {
        ++at;
      }
      if (at < text.size() && text[at] != '\n') {
        return sys::fail("record " + std::to_string(records.size() + 1) +
                         " goes on after a field's end");
      }
      ++at;
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::string gradebookText(std::vector<std::vector<std::string>> rows) {
  sortByName(rows, 0);
  std::string text = std::string(kByteOrderMark) + csvRecord(gradebookHeader());
  for (const std::vector<std::string>& row : rows) {
    text += csvRecord(row);
  }
  return text;
}

sys::Expected<std::vector<std::vector<std::string>>> earlierRows(
    std::string_view text) {
  sys::Expected<std::vector<std::vector<std::string>>> records = readCsv(text);
  if (!records) {
    return records.error();
  }
  if (records->empty()) {
    return std::vector<std::vector<std::string>>();
  }
  const std::vector<std::string>& header = records->front();
  const std::vector<std::string> now = gradebookHeader();
  // Each column of today's header at its place in the earlier one; a column
  // it lacks stays empty.
  std::vector<std::size_t> from;
  from.reserve(now.size());
  for (const std::string& name : now) {
    from.push_back(static_cast<std::size_t>(
        std::find(header.begin(), header.end(), name) - header.begin()));
  }
  if (from[kFilesColumn] == header.size()) {
    return sys::fail("it has no column \"files\"");
  }
  std::vector<std::vector<std::string>> rows;
  for (std::size_t r = 1; r < records->size(); ++r) {
    const std::vector<std::string>& record = (*records)[r];
    if (record.size() != header.size()) {
      return sys::fail("record " + std::to_string(r + 1) + " has " +
                       std::to_string(record.size()) + " fields, not " +
                       std::to_string(header.size()));
    }
    std::vector<std::string> row;
    row.reserve(from.size());
    for (const std::size_t at : from) {
      row.push_back(at < record.size() ? record[at] : std::string());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}
