#include "class/GradeJsonReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "report/SuiteParts.h"
#include "run/HostRunner.h"
#include "sys/Fd.h"
#include "sys/Io.h"

namespace {

using Json = nlohmann::json;

// The largest document the grader writes: each part's output and standard
// error at their bound, every byte of them escaped as \u00XX, for the tests,
// the award and the closing report, and room for the rest.
constexpr std::size_t kEscapedBytes = 6;  // a control byte as \u00XX
constexpr std::size_t kJsonLimit = std::size_t{grading::kTests + 2} * 2 *
                                       kEscapedBytes *
                                       HostRunner::kOutputLimit +
                                   (std::size_t{1} << 20);

// Containers nested inside the document's own, at most.
constexpr int kMaxDepth = 8;

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8Length(std::string_view s) {
  const auto byte = [&s](std::size_t i) {
    return static_cast<unsigned char>(s[i]);
  };
  const unsigned char lead = byte(0);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The second byte's range: no overlong form, surrogate or code past
  // U+10FFFF.
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (lead < 0xC2 || lead > 0xF4 || s.size() < length || byte(1) < low ||
      byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// `text` with each byte that starts no UTF-8 sequence as U+FFFD.
std::string repairedUtf8(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      repaired += text[i++];
    } else if (const std::size_t n = utf8Length(text.substr(i)); n > 0) {
      repaired.append(text.substr(i, n));
      i += n;
    } else {
      repaired += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return repaired;
}

// Where the first container nested deeper than kMaxDepth opens.
std::size_t tooDeepAt(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      i += c == '\\' ? 1 : 0;
      inString = c != '"';
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (depth++ > kMaxDepth) {
        return i;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

bool isWordByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' ||
         c == '-' || c == '.';
}

// Where the token that ends before `end` starts: a string at its opening
// quote, a number or a word at its first byte, anything else where it is;
// the end of the text when `end` is past it.
std::size_t tokenStart(std::string_view text, std::size_t end) {
  if (end == 0 || end > text.size()) {
    return std::min(end, text.size());
  }
  std::size_t start = end - 1;
  if (text[start] == '"') {
    // Back to the quote that no backslash escapes.
    for (std::size_t at = start; at-- > 0;) {
      std::size_t slashes = 0;
      while (slashes < at && text[at - slashes - 1] == '\\') {
        ++slashes;
      }
      if (text[at] == '"' && slashes % 2 == 0) {
        return at;
      }
    }
  } else if (isWordByte(text[start])) {
    while (start > 0 && isWordByte(text[start - 1])) {
      --start;
    }
  }
  return start;
}

// Checks that a text is JSON nested at most kMaxDepth deep, and finds where
// it stops being so.
class JsonChecker : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool /*value*/) override { return true; }
  bool number_integer(number_integer_t /*value*/) override { return true; }
  bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
  bool number_float(number_float_t /*value*/,
                    const string_t& /*text*/) override {
    return true;
  }
  bool string(string_t& /*value*/) override { return true; }
  bool binary(binary_t& /*value*/) override { return true; }
  bool key(string_t& /*value*/) override { return true; }
  bool start_object(std::size_t /*size*/) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*size*/) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    // The parser has read up to the end of the token it refused, or one
    // past the end of the text.
    stop = position;
    return false;
  }

  // Why `text`, which this checker was given, is not a document.
  std::string error(std::string_view text) const {
    const std::size_t at = tooDeep ? tooDeepAt(text) : tokenStart(text, stop);
    const std::string_view before = text.substr(0, at);
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    const std::size_t lineStart = before.rfind('\n');
    const std::size_t column =
        at - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    std::string where = "not valid JSON at line " + std::to_string(line) +
                        ", column " + std::to_string(column);
    if (tooDeep) {
      where += ": nested deeper than " + std::to_string(kMaxDepth);
    } else if (at >= text.size()) {
      where += ": the text ends there";
    }
    return where;
  }

 private:
  bool open() {
    tooDeep = ++depth > kMaxDepth + 1;
    return !tooDeep;
  }
  bool close() {
    --depth;
    return true;
  }

  int depth = 0;
  bool tooDeep = false;
  std::size_t stop = 0;
};

// A number within a million, as it is; nothing for anything else.
std::optional<double> points(const Json* value) {
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  const double number = value->get<double>();
  if (!(std::fabs(number) <= 1e6)) {
    return std::nullopt;
  }
  return number;
}

// The same, rounded.
std::optional<int> wholeNumber(const Json* value) {
  const std::optional<double> number = points(value);
  if (!number) {
    return std::nullopt;
  }
  return static_cast<int>(std::lround(*number));
}

const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const std::string* stringMember(const Json& object, const char* name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_string()
             ? value->get_ptr<const std::string*>()
             : nullptr;
}

// The first line of a failed test's output that the suite or the grader's
// check wrote: indented by three blanks, and not the running total.
shown::Shown firstMessage(std::string_view output) {
  constexpr std::string_view kIndent = "   ";
  std::size_t at = output.find('\n');
  while (at != std::string_view::npos) {
    const std::size_t start = at + 1;
    at = output.find('\n', start);
    const std::string_view line =
        output.substr(start, at == std::string_view::npos ? at : at - start);
    if (line.rfind(kIndent, 0) == 0 &&
        line.rfind("   Total passed so far", 0) != 0) {
      return shown::asLine(
          std::string(line.substr(line.find_first_not_of(' '))));
    }
  }
  return {};
}

sys::Expected<TestResult> readTest(const Json& entry) {
  const std::string* name = stringMember(entry, "name");
  const std::string* status = stringMember(entry, "status");
  const std::optional<double> score = points(member(entry, "score"));
  const std::optional<double> maxScore = points(member(entry, "max_score"));
  if (name == nullptr || status == nullptr || !score || !maxScore) {
    return sys::fail(
        "not a gradebook document: a test without name, score, max_score or "
        "status");
  }
  TestResult test;
  test.name = *name;
  test.score = *score;
  test.maxScore = *maxScore;
  test.passed = *status == "passed";
  if (const Json* extra = member(entry, "extra_data")) {
    if (const std::string* ending = stringMember(*extra, "ending")) {
      test.ending = shown::asLine(*ending);
    }
  }
  const std::string* caseOutput = stringMember(entry, "output");
  const Json* extraData = member(entry, "extra_data");
  if (const Json* found =
          extraData != nullptr ? member(*extraData, "case") : nullptr) {
    const Json* operations = member(*found, "operations");
    if (operations != nullptr && operations->is_array()) {
      test.caseLength = static_cast<int>(operations->size());
    }
  }
  if (extraData != nullptr && member(*extraData, "case") != nullptr &&
      caseOutput != nullptr) {
    // The case's block ends the test's output: its last start is the
    // grader's, whatever the table wrote before it.
    const std::size_t start =
        caseOutput->rfind("\nThe smallest failing case of test #");
    if (start != std::string::npos) {
      test.caseText = shown::asOutput(caseOutput->substr(start));
    }
  }
  if (!test.passed) {
    const std::string* output = stringMember(entry, "output");
    test.message = !test.ending.empty() || output == nullptr
                       ? test.ending
                       : firstMessage(*output);
  }
  return test;
}

std::optional<bool> optionalBool(const Json* value) {
  if (value == nullptr || !value->is_boolean()) {
    return std::nullopt;
  }
  return value->get<bool>();
}

// `word` when it is a string among `words`, the grader's own; else empty,
// so that no other word reaches a cell.
std::string oneOf(const Json* word, std::initializer_list<const char*> words) {
  if (word == nullptr || !word->is_string()) {
    return {};
  }
  for (const char* known : words) {
    if (*word == known) {
      return known;
    }
  }
  return {};
}

// The "grading" object: where the table ran, CPU time and the sanitizers'
// counts. Members it lacks stay unknown.
void readGrading(const Json& grading, GradedSubmission& into) {
  if (!grading.is_object()) {
    return;
  }
  into.hasGrading = true;
  into.buildSandboxed = optionalBool(member(grading, "build_sandboxed"));
  into.testsSandboxed = optionalBool(member(grading, "tests_sandboxed"));
  into.tasksCountedBy =
      oneOf(member(grading, "tasks_counted_by"), {"kernel", "launcher"});
  into.buildTasksCountedBy =
      oneOf(member(grading, "build_tasks_counted_by"), {"kernel", "grader"});
  if (const Json* cpu = member(grading, "cpu_seconds");
      cpu != nullptr && cpu->is_number()) {
    into.cpuSeconds = cpu->get<double>();
  }
  into.memoryErrors =
      wholeNumber(member(grading, "memory_errors")).value_or(into.memoryErrors);
  into.leaks = wholeNumber(member(grading, "leaks")).value_or(into.leaks);
  // Bounded: a gradebook cell, not a document.
  constexpr std::size_t kMaxWhy = 200;
  if (const std::string* read = stringMember(grading, "chains_read")) {
    into.chainsRead = read->substr(0, kMaxWhy);
  }
  if (const std::string* checked = stringMember(grading, "placement_checked")) {
    into.placementChecked = checked->substr(0, kMaxWhy);
  }
}

// The document's findings: a count, or the list of them; none when it has
// neither.
sys::Expected<int> findingsOf(const Json& extra) {
  const Json* findings = member(extra, "findings");
  if (findings == nullptr) {
    return 0;
  }
  if (findings->is_array()) {
    return static_cast<int>(findings->size());
  }
  if (const std::optional<int> count = wholeNumber(findings)) {
    return *count;
  }
  return sys::fail("not a gradebook document: findings is no number");
}

// The document's members; an Error when one it needs is missing or of the
// wrong kind.
sys::Expected<GradedSubmission> readDocument(const Json& root) {
  const Json* extra = member(root, "extra_data");
  const Json* tests = member(root, "tests");
  const std::string* build =
      extra != nullptr ? stringMember(*extra, "build") : nullptr;
  const std::optional<int> score = wholeNumber(member(root, "score"));
  const std::optional<int> strictScore =
      extra != nullptr ? wholeNumber(member(*extra, "strict_score"))
                       : std::nullopt;
  if (!score || build == nullptr || !strictScore || tests == nullptr ||
      !tests->is_array() || tests->size() != grading::kTests + 1) {
    return sys::fail(
        "not a gradebook document: it needs score, extra_data (build, "
        "strict_score) and 15 tests");
  }
  GradedSubmission into;
  into.score = *score;
  into.strictScore = *strictScore;
  into.lenientScore = wholeNumber(member(*extra, "lenient_score"));
  into.build = *build;
  if (const Json* grading = member(root, "grading")) {
    readGrading(*grading, into);
  }
  const sys::Expected<int> findings = findingsOf(*extra);
  if (!findings) {
    return findings.error();
  }
  into.findings = *findings;
  const std::string* output = stringMember(root, "output");
  if (member(*extra, "beyond") != nullptr && output != nullptr) {
    // Its block ends the document's output, after the closing report.
    const std::size_t start =
        output->rfind("\nThe smallest failing case found beyond the suite");
    if (start != std::string::npos) {
      into.beyondText = shown::asOutput(output->substr(start));
    }
  }
  for (const Json& entry : *tests) {
    sys::Expected<TestResult> test = readTest(entry);
    if (!test) {
      return test.error();
    }
    into.tests.push_back(std::move(*test));
  }
  return into;
}

// The file's text, at most `limit` bytes.
sys::Expected<std::string> readWithin(const std::string& path,
                                      std::size_t limit) {
  const std::string tooLarge = "it is larger than " +
                               std::to_string(limit >> 20) +
                               " MiB, more than any document of the grader's";
  const sys::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    return sys::failErrno("cannot open it");
  }
  // A file that says it is too large is not read.
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) > limit) {
    return sys::fail(tooLarge, EFBIG);
  }
  sys::Expected<std::string> text = sys::readFile(path, limit);
  if (!text && text.error().code == EFBIG) {
    return sys::fail(tooLarge, EFBIG);
  }
  if (!text) {
    return sys::fail(
        std::string("cannot read it: ") + std::strerror(text.error().code),
        text.error().code);
  }
  return text;
}

}  // namespace

sys::Expected<GradedSubmission> readGradeJson(std::string_view text) {
  const std::string repaired = repairedUtf8(text);
  JsonChecker checker;
  if (!Json::sax_parse(repaired, &checker)) {
    return sys::fail(checker.error(repaired));
  }
  return readDocument(Json::parse(repaired, nullptr, false));
}

sys::Expected<GradedSubmission> readGradeFile(const std::string& path) {
  const sys::Expected<std::string> text = readWithin(path, kJsonLimit);
  if (!text) {
    return text.error();
  }
  return readGradeJson(*text);
}
