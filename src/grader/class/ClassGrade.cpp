/*
 * Grades a whole class: builds each submission's host, runs a grader process on it, and gathers
 * the results into gradebook.csv and a printed summary. Worker threads take submissions by index
 * and leave each one's outcome in its `Submission` and its files. Once they are joined, one thread
 * reads the JSON files back through `JsonReader`, fills the rows and the tally, and sets the exit
 * status. JSON on disk is the only way scores travel from a grader to the gradebook. A submission
 * that does not build gets such a document too, so it is graded like the others.
 */
#include "class/ClassGrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "report/GradeJson.h"
#include "report/testMe.h"
#include "run/HostRunner.h"
#include "sys/Spawn.h"

namespace {

// The largest document the grader writes: each part's output and standard
// error at their bound, every byte of them escaped as \u00XX, for the tests,
// the award and the closing report, and room for the rest.
constexpr std::size_t kEscapedBytes = 6;  // a control byte as \u00XX
// `readGradeFile` refuses a larger file, so this must grow with whatever the grader may write.
// Starting from std::size_t keeps the product out of int arithmetic.
constexpr std::size_t kJsonLimit = std::size_t{grading::kTests + 2} * 2 *
                                       kEscapedBytes *
                                       HostRunner::kOutputLimit +
                                   (std::size_t{1} << 20);
// In bytes. A number added later by `submissionNames`, such as -2, still fits under the 255 bytes
// Linux file systems commonly allow for a name.
constexpr std::size_t kNameLimit = 200;

// ---------------------------------------------------------------------------
// A strict reader for the gradebook JSON: RFC 8259, nested at most
// kMaxDepth deep.

struct JsonValue {
  // `kind` tells which one of the fields below holds the value; the others keep their defaults. A
  // null needs no field.
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // Linear search in document order: when a name occurs twice, the first one counts. A value that
  // is no object has no members, so it gives null here without a check of its kind.
  const JsonValue* member(std::string_view name) const {
    for (const auto& [key, value] : members) {
      if (key == name) {
        return &value;
      }
    }
    return nullptr;
  }
};

// A recursive descent parser with one cursor, `at`. Each method starts at the cursor and moves it
// past what it accepts; on failure the cursor stays near the offending byte, which is what `error`
// reports. A reader serves one document, since the cursor is never set back, and the text must
// outlive it.
class JsonReader {
 public:
  explicit JsonReader(std::string_view _text) : text(_text) {}

  // Only white space may follow the top value, so "{} x" is refused.
  bool document(JsonValue& into) {
    return value(into, 0) && (skipSpace(), at == text.size());
  }

  // Where the text stops being JSON, as a person counts: line and column
  // from 1.
  std::string error() const {
    const std::size_t stop = std::min(at, text.size());
    const std::string_view before = text.substr(0, stop);
    const std::size_t line = static_cast<std::size_t>(std::count(
                                 before.begin(), before.end(), '\n')) +
                             1;
    const std::size_t lineStart = before.rfind('\n');
    const std::size_t column =
        stop - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    std::string where = "not valid JSON at line " + std::to_string(line) +
                        ", column " + std::to_string(column);
    if (tooDeep) {
      where += ": nested deeper than " + std::to_string(kMaxDepth);
    } else if (stop >= text.size()) {
      where += ": the text ends there";
    }
    return where;
  }

 private:
  // The top value is at depth 0 and each array or object adds one, so a value at depth 8 is read
  // and one at depth 9 fails. This bounds the recursion, and with it the stack.
  static constexpr int kMaxDepth = 8;

  void skipSpace() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' ||
                                text[at] == '\n' || text[at] == '\r')) {
      ++at;
    }
  }

  bool literal(std::string_view word) {
    // Near the end of the text substr gives fewer bytes, which compare unequal, so nothing is read
    // past the end. `at` never exceeds the size, or substr would throw.
    if (text.substr(at, word.size()) != word) {
      return false;
    }
    at += word.size();
    return true;
  }

  // The first byte decides the kind. The opening brace, bracket or quote is left for the method
  // called, which skips it. `into` must be a fresh value, as null sets nothing and strings and
  // lists are appended to.
  bool value(JsonValue& into, int depth) {
    skipSpace();
    if (depth > kMaxDepth) {
      tooDeep = true;
      return false;
    }
    if (at >= text.size()) {
      return false;
    }
    const char c = text[at];
    if (c == '{') {
      into.kind = JsonValue::Kind::kObject;
      return object(into, depth);
    }
    if (c == '[') {
      into.kind = JsonValue::Kind::kArray;
      return array(into, depth);
    }
    if (c == '"') {
      into.kind = JsonValue::Kind::kString;
      return string(into.text);
    }
    if (c == 't' || c == 'f') {
      into.kind = JsonValue::Kind::kBool;
      into.boolean = c == 't';
      // What follows the word is not looked at here: in "truex" the x is left for the caller,
      // which finds neither a comma nor a closing bracket and fails.
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      return literal("null");
    }
    // Everything else is tried as a number, so a stray byte is refused there.
    into.kind = JsonValue::Kind::kNumber;
    return number(into.number);
  }

  bool object(JsonValue& into, int depth) {
    ++at;
    skipSpace();
    if (at < text.size() && text[at] == '}') {
      ++at;
      return true;
    }
    // The empty object is dealt with above, so each pass must find a key. After a comma that
    // refuses {"a":1,}.
    for (;;) {
      skipSpace();
      std::string key;
      if (at >= text.size() || text[at] != '"' || !string(key)) {
        return false;
      }
      skipSpace();
      if (at >= text.size() || text[at] != ':') {
        return false;
      }
      ++at;
      JsonValue member;
      if (!value(member, depth + 1)) {
        return false;
      }
      into.members.emplace_back(std::move(key), std::move(member));
      skipSpace();
      if (at < text.size() && text[at] == ',') {
        ++at;
      } else if (at < text.size() && text[at] == '}') {
        ++at;
        return true;
      } else {
        return false;
      }
    }
  }

  bool array(JsonValue& into, int depth) {
    ++at;
    skipSpace();
    if (at < text.size() && text[at] == ']') {
      ++at;
      return true;
    }
    // As in `object`, a comma must be followed by a value: in [1,] the closing bracket reaches
    // `number`, which refuses it.
    for (;;) {
      JsonValue item;
      if (!value(item, depth + 1)) {
        return false;
      }
      into.items.push_back(std::move(item));
      skipSpace();
      if (at < text.size() && text[at] == ',') {
        ++at;
      } else if (at < text.size() && text[at] == ']') {
        ++at;
        return true;
      } else {
        return false;
      }
    }
  }

  // Reads exactly four hex digits. The length is checked first, so the loop can advance without
  // checking again. "00e9" gives 0xE9; after a failure `code` may hold part of a number.
  bool hex4(unsigned& code) {
    if (at + 4 > text.size()) {
      return false;
    }
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text[at++];
      code <<= 4;
      if (h >= '0' && h <= '9') {
        code |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        code |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        code |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // Writes the code point as one to four bytes: 0xE9 becomes C3 A9, since 0xE9 >> 6 is 3 and the
  // low six bits are 0x29. `escape` passes no surrogates and nothing above 0x10FFFF.
  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool escape(std::string& out) {
    if (at >= text.size()) {
      return false;
    }
    const char e = text[at++];
    // The two strings run in parallel: the letter at place k of `kFrom` stands for the byte at
    // place k of `kTo`. They must keep the same length and order.
    static const std::string_view kFrom = "\"\\/bfnrt";
    static const std::string_view kTo = "\"\\/\b\f\n\r\t";
    if (const std::size_t k = kFrom.find(e); k != std::string_view::npos) {
      out += kTo[k];
      return true;
    }
    unsigned code = 0;
    if (e != 'u' || !hex4(code)) {
      return false;
    }
    if (code >= 0xD800 && code < 0xDC00) {
      unsigned low = 0;
      if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low >= 0xE000) {
        return false;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code < 0xE000) {
      return false;
    }
    appendUtf8(out, code);
    return true;
  }

  // Called with the cursor on the opening quote; ends just past the closing one. Text that runs
  // out before a closing quote is an error.
  bool string(std::string& out) {
    ++at;
    while (at < text.size()) {
      const char c = text[at++];
      if (c == '"') {
        return true;
      }
      // JSON wants control bytes escaped. Without the cast, UTF-8 bytes from 0x80 up would be
      // negative where char is signed, and be refused as well.
      if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
      if (c == '\\') {
        if (!escape(out)) {
          return false;
        }
      } else {
        out += c;
      }
    }
    return false;
  }

  // Walks JSON's grammar for a number first and converts only what it accepted. So strtod never
  // sees forms it would take but JSON does not, such as inf or 0x10.
  bool number(double& out) {
    const std::size_t start = at;
    const auto digits = [this] {
      const std::size_t from = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        ++at;
      }
      return at > from;
    };
    if (at < text.size() && text[at] == '-') {
      ++at;
    }
    // A leading zero stands alone: for 01 the number ends after 0 and the caller stumbles over the
    // 1.
    if (at < text.size() && text[at] == '0') {
      ++at;
    } else if (!digits()) {
      return false;
    }
    if (at < text.size() && text[at] == '.') {
      ++at;
      if (!digits()) {
        return false;
      }
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
      }
      if (!digits()) {
        return false;
      }
    }
    // The copy gives strtod the terminating null that a view into the text lacks. A number too
    // large, such as 1e999, becomes infinite and is refused.
    const std::string word(text.substr(start, at - start));
    out = std::strtod(word.c_str(), nullptr);
    return std::isfinite(out);
  }

  std::string_view text;
  std::size_t at = 0;
  bool tooDeep = false;
};

// Takes a null pointer for a missing member. `out` is untouched on false, which `readGrading`
// relies on to keep its defaults. Fractions are rounded, 7.6 to 8, and the bound of a million
// keeps the conversion to int in range.
bool wholeNumber(const JsonValue* value, int& out) {
  if (value == nullptr || value->kind != JsonValue::Kind::kNumber ||
      std::fabs(value->number) > 1e6) {
    return false;
  }
  out = static_cast<int>(std::lround(value->number));
  return true;
}

const JsonValue* stringMember(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.member(name);
  return value != nullptr && value->kind == JsonValue::Kind::kString ? value
                                                                     : nullptr;
}

// `name` and `status` may be looked up before the kind is checked, since a value that is no object
// just yields null. On false `test` may be partly filled, and the caller drops it. Every status
// but "passed" counts as not passed, and the ending is optional.
bool readTest(const JsonValue& entry, TestResult& test) {
  const JsonValue* name = stringMember(entry, "name");
  const JsonValue* status = stringMember(entry, "status");
  if (entry.kind != JsonValue::Kind::kObject || name == nullptr ||
      status == nullptr || !wholeNumber(entry.member("score"), test.score) ||
      !wholeNumber(entry.member("max_score"), test.maxScore)) {
    return false;
  }
  test.name = name->text;
  test.passed = status->text == "passed";
  if (const JsonValue* extra = entry.member("extra_data")) {
    if (const JsonValue* ending = stringMember(*extra, "ending")) {
      test.ending = ending->text;
    }
  }
  return true;
}

// Missing or of another kind is kept apart from false, so the gradebook can leave the cell blank
// instead of saying no.
std::optional<bool> optionalBool(const JsonValue* value) {
  if (value == nullptr || value->kind != JsonValue::Kind::kBool) {
    return std::nullopt;
  }
  return value->boolean;
}

// The "grading" object: where the table ran, CPU time and the sanitizers'
// counts. Members it lacks stay unknown.
void readGrading(const JsonValue& grading, GradedSubmission& into) {
  if (grading.kind != JsonValue::Kind::kObject) {
    return;
  }
  // Set even if the object is empty; `gradedRow` writes the counts and the CPU time only when it
  // is true.
  into.hasGrading = true;
  into.buildSandboxed = optionalBool(grading.member("build_sandboxed"));
  into.testsSandboxed = optionalBool(grading.member("tests_sandboxed"));
  if (const JsonValue* cpu = grading.member("cpu_seconds");
      cpu != nullptr && cpu->kind == JsonValue::Kind::kNumber) {
    into.cpuSeconds = cpu->number;
  }
  // The results are ignored on purpose: a count that is missing or no number leaves the field as
  // it was.
  wholeNumber(grading.member("memory_errors"), into.memoryErrors);
  wholeNumber(grading.member("leaks"), into.leaks);
}

// ---------------------------------------------------------------------------
// Names and files

bool isControl(char c) {
  // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as control
  // characters.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// Gives "b" for a/b//. For "." or ".." the path is resolved, so the name is that of the real
// folder; for "/" nothing is left even then, and the result is "submission".
std::string baseName(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  std::string base = path.substr(path.rfind('/') + 1);
  if (base.empty() || base == "." || base == "..") {
    // The folder's own name, as the absolute path gives it.
    std::string whole = absolutePath(folder);
    // realpath needs room for PATH_MAX bytes, which is 4096 on Linux.
    char resolved[4096];
    if (::realpath(whole.c_str(), resolved) != nullptr) {
      whole = resolved;
    }
    base = whole.substr(whole.rfind('/') + 1);
  }
  return base.empty() ? "submission" : base;
}

// Makes a name that is one path component and no option, hidden file or spreadsheet formula: "-x"
// becomes "_x" and "=a" becomes "_a". `gradedRow` counts on this when it writes the name into a
// cell without `cellText`.
std::string safeName(std::string name) {
  for (char& c : name) {
    if (c == '/' || isControl(c)) {
      c = '_';
    }
  }
  if (name.size() > kNameLimit) {
    // Steps back over continuation bytes. If a two-byte character fills bytes 199 and 200,
    // name[200] is a continuation byte, so the cut moves to 199 and the whole character goes.
    std::size_t cut = kNameLimit;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    name.resize(cut);
  }
  if (!name.empty() &&
      std::string_view(".-=+@").find(name[0]) != std::string_view::npos) {
    name[0] = '_';
  }
  return name;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closed before the test, since buffered bytes may be written only now and a full disk shows up
  // here.
  file.close();
  return static_cast<bool>(file);
}

// Reads at most `limit` bytes of the file; false, with `error`, when a call
// fails or the file holds more.
bool readBounded(const std::string& path, std::size_t limit, std::string& into,
                 std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open it: ") + std::strerror(errno);
    return false;
  }
  into.clear();
  const std::string tooLarge = "it is larger than " +
                               std::to_string(limit >> 20) +
                               " MiB, more than any document of the grader's";
  struct stat info {};
  // Turns a large regular file away before reading any of it. The check in the loop is still
  // needed for other kinds of file and for one that grows meanwhile.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) > limit) {
    ::close(fd);
    error = tooLarge;
    return false;
  }
  char block[65536];
  bool read = true;
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error = std::string("cannot read it: ") + std::strerror(errno);
      read = false;
      break;
    }
    if (n == 0) {
      break;
    }
    // Tested before the append, so `into` never holds more than `limit` bytes.
    if (into.size() + static_cast<std::size_t>(n) > limit) {
      error = tooLarge;
      read = false;
      break;
    }
    into.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return read;
}

// Makes each missing folder on the way: for /a/b first /a, then /a/b. Starting at index 1 skips
// the root. An empty path makes nothing and fails the stat below.
bool makeFolders(const std::string& path, std::string& error) {
  for (std::size_t slash = 1; slash <= path.size(); ++slash) {
    if (slash != path.size() && path[slash] != '/') {
      continue;
    }
    const std::string prefix = path.substr(0, slash);
    // An existing entry is fine here, also when another worker has just made it. Whether the last
    // one really is a folder is settled after the loop.
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      error = std::strerror(errno);
      return false;
    }
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "not a folder";
    return false;
  }
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Per submission

struct Submission {
  // `folder` is the path as given; `name` is the submission's own folder under the results,
  // distinct within a run.
  std::string folder;
  std::string name;
  // False with an empty `notGraded` means the build failed, which is still a graded outcome with a
  // JSON file of its own.
  bool built = false;
  // Why it was not graded; empty when it was, or when it did not build.
  std::string notGraded;
};

// The files of a submission's folder in RESULTS.
constexpr const char* kReport = "report.txt";
constexpr const char* kJson = "results.json";
constexpr const char* kBuild = "build.txt";
constexpr const char* kErrors = "stderr.txt";

// `seconds` as a flag's value, within the grader's bounds.
std::string secondsWord(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::min(seconds, 86400.0));
  return text;
}

// write may take only part of the text, or be interrupted by a signal before it takes any, so this
// goes on from `done` until all of it is out.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One run over a class. `options` is a reference and must outlive the object. `submissions` is
// filled before the workers start and not resized after, and each worker changes only the element
// whose index it drew, so the elements need no lock.
class ClassRun {
 public:
  explicit ClassRun(const ClassOptions& _options) : options(_options) {}

  int run();

 private:
  std::string folder(const Submission& s) const {
    return options.outDir + "/" + s.name;
  }
  std::string path(const Submission& s, const char* file) const {
    return folder(s) + "/" + file;
  }
  void grade(Submission& s);
  bool gradeBuilt(Submission& s, const HostBuildResult& host);
  void runGrader(Submission& s, const HostBuildResult& host, int errors);
  std::vector<std::string> graderArgv(const Submission& s,
                                      const HostBuildResult& host) const;
  void progress();
  bool writeGradebook(std::string& summary);

  const ClassOptions& options;
  std::vector<Submission> submissions;
  // Guards `done`, `unwritten` and the progress line, which all workers share.
  std::mutex lock;
  std::size_t done = 0;
  bool showProgress = false;
  // Submissions whose files in RESULTS could not be written.
  std::vector<std::string> unwritten;
};

// Runs on a worker thread. A failure is recorded and not thrown or returned, so one bad submission
// does not stop the rest: `notGraded` says why there is no grade, `unwritten` that some file is
// lacking.
void ClassRun::grade(Submission& s) {
  std::string error;
  bool written = makeFolders(folder(s), error);
  if (written) {
    HostBuildOptions build = options.build;
    build.tableDir = s.folder;
    build.sanitize = options.sanitize;
    const HostBuildResult host = buildHost(build);
    s.built = host.built;
    written = writeFile(path(s, kBuild), host.messages);
    if (!host.built) {
      // The call stands before && so that each file is attempted even after an earlier one failed.
      // All of them are written for a failed build, so none is left over from a former run.
      written = writeFile(path(s, kReport), host.messages) && written;
      written = writeFile(path(s, kErrors), host.messages) && written;
      written = writeFile(path(s, kJson), buildFailureDocument(
                                              host.messages, host.sandboxed)) &&
                written;
    } else {
      written = gradeBuilt(s, host) && written;
    }
  } else {
    s.notGraded = "cannot write its folder in the results: " + error;
  }
  // Taken only for the bookkeeping at the end; builds and tests run side by side.
  const std::lock_guard<std::mutex> guard(lock);
  if (!written) {
    unwritten.push_back(s.name);
  }
  ++done;
  progress();
}

// Grades a submission that built, its standard error into its own file;
// false when that file cannot be written.
bool ClassRun::gradeBuilt(Submission& s, const HostBuildResult& host) {
  const std::string errorsPath = path(s, kErrors);
  const int errors = ::open(errorsPath.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (errors < 0) {
    s.notGraded =
        "cannot write " + displayPath(errorsPath) + ": " + std::strerror(errno);
    return false;
  }
  // The build's messages go in first. The grader inherits the same open file and its offset, so
  // what it prints lands after them.
  const bool written = writeAll(errors, host.messages);
  runGrader(s, host, errors);
  ::close(errors);
  return written;
}

std::vector<std::string> ClassRun::graderArgv(
    const Submission& s, const HostBuildResult& host) const {
  std::vector<std::string> argv = {
      options.grader.empty() ? "/proc/self/exe" : options.grader, "--host",
      host.hostPath, "--json", path(s, kJson)};
  argv.insert(argv.end(), options.graderFlags.begin(),
              options.graderFlags.end());
  // The last --time-limit and --wall-limit given are the ones that count.
  const double factor = options.sanitize ? kSanitizedCpuFactor : 1;
  // Only the CPU limit is scaled for the sanitizers. The wall limit is raised just as far as
  // needed not to fall below it.
  const double cpu = options.timeLimitSeconds * factor;
  argv.insert(argv.end(), {"--time-limit", secondsWord(cpu), "--wall-limit",
                           secondsWord(std::max(cpu, options.wallLimitSeconds)),
                           "--build-sandboxed", host.sandboxed ? "yes" : "no"});
  if (options.sanitize) {
    argv.emplace_back("--sanitize");
  }
  return argv;
}

// Leaves its outcome in `s.notGraded`, which stays empty when the grader exits with 0. Whether the
// JSON it wrote is usable is found out later, in `writeGradebook`.
void ClassRun::runGrader(Submission& s, const HostBuildResult& host,
                         int errors) {
  const std::vector<std::string> argv = graderArgv(s, host);
  const std::string report = path(s, kReport);
  // A grader that ends before it writes its JSON must not leave an older
  // run's file to be read.
  ::unlink(path(s, kJson).c_str());
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out =
      ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    s.notGraded =
        "cannot write " + displayPath(report) + ": " + std::strerror(errno);
  } else {
    sys::SpawnOptions grader;
    grader.argv = argv;
    grader.fds = {{STDIN_FILENO, in}, {STDOUT_FILENO, out},
                  {STDERR_FILENO, errors}};
    const sys::Expected<pid_t> pid = sys::spawn(grader);
    if (!pid) {
      s.notGraded = std::string("cannot run the grader: ") +
                    std::strerror(pid.error().code);
    } else {
      // Blocks this worker alone. The status starts as a failure, -1, when the wait itself fails.
      const sys::Expected<int> ended = sys::waitFor(*pid);
      const int status = ended ? *ended : -1;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        s.notGraded = "the grader ended with " +
                      sys::describeWaitStatus(status) + " (see " +
                      displayPath(s.name + "/" + kErrors) + ")";
      }
    }
    ::close(out);
  }
  if (in >= 0) {
    ::close(in);
  }
}

// Call it with `lock` held. The carriage return makes each count overwrite the last on the same
// line.
void ClassRun::progress() {
  if (showProgress) {
    std::cerr << "\rgraded " << done << " of " << submissions.size()
              << std::flush;
  }
}

// How each failed test ended: "5: ran out of time: ...; 12: failed".
std::string endings(const GradedSubmission& g) {
  if (g.build != "built") {
    return "did not build";
  }
  std::string text;
  // The document has one entry beyond the numbered tests; this bound keeps it out. Tests are
  // numbered from 1.
  for (std::size_t i = 0; i < g.tests.size() && i < grading::kTests; ++i) {
    const TestResult& t = g.tests[i];
    if (!t.passed) {
      text += (text.empty() ? "" : "; ") + std::to_string(i + 1) + ": " +
              (t.ending.empty() ? "failed" : t.ending);
    }
  }
  return text;
}

std::string csvRow(const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    row += (i == 0 ? "" : ",") + csvField(fields[i]);
  }
  // Rows end in CR LF, the usual line end of CSV, on every platform.
  return row + "\r\n";
}

// A text from outside as a cell that no spreadsheet reads as a formula.
std::string cellText(const std::string& text) {
  // A leading apostrophe makes a spreadsheet take the cell as text: =1+1 is written as '=1+1.
  if (!text.empty() &&
      std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) {
    return "'" + text;
  }
  return text;
}

std::string yesNo(const std::optional<bool>& value) {
  if (!value) {
    return "";
  }
  return *value ? "yes" : "no";
}

std::string cpuText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// Integer division drops the last digit: 87 gives 80-89. The top band also takes 100, and a score
// below zero falls into 0-9.
std::string band(int score) {
  if (score >= 90) {
    return "90-100";
  }
  const int low = std::max(0, score / 10 * 10);
  return std::to_string(low) + "-" + std::to_string(low + 9);
}

// The gradebook's columns: who, the scores, each test's verdict, what else
// the grader saw, where the table ran, then each test's points.
std::vector<std::string> gradebookHeader() {
  // The order here is repeated by hand in `gradedRow`, and `ungradedRow` computes an index from
  // it, so a new column must be added in all three.
  std::vector<std::string> header = {"folder", "files", "score",
                                     "strict score"};
  for (int i = 1; i <= grading::kTests; ++i) {
    header.push_back("test " + std::to_string(i));
  }
  header.insert(header.end(), {"double links", "build", "endings", "findings",
                               "memory errors", "leaks", "cpu seconds",
                               "build sandboxed", "tests sandboxed"});
  for (int i = 1; i <= grading::kTests; ++i) {
    header.push_back("test " + std::to_string(i) + " points");
  }
  return header;
}

// Needs exactly kTests + 1 entries in `g.tests`, as `readGradeJson` ensures. The last of them
// fills the "double links" column and gets no verdict or points column.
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
  row.insert(row.end(),
             {std::to_string(g.tests.back().score), g.build, endings(g),
              std::to_string(g.findings), counted(g.memoryErrors),
              counted(g.leaks), g.hasGrading ? cpuText(g.cpuSeconds) : "",
              yesNo(g.buildSandboxed), yesNo(g.testsSandboxed)});
  for (std::size_t i = 0; i < grading::kTests; ++i) {
    row.push_back(std::to_string(g.tests[i].score));
  }
  return row;
}

std::vector<std::string> ungradedRow(const Submission& s) {
  std::vector<std::string> row(gradebookHeader().size());
  row[0] = cellText(s.folder);
  row[1] = s.name + "/";
  // Skips the four leading columns, the verdicts and "double links" to reach "build"; "endings"
  // comes right after and carries the reason. The other cells stay empty.
  const std::size_t build = 4 + grading::kTests + 1;
  row[build] = s.built ? "built" : "failed";
  row[build + 1] = "not graded: " + s.notGraded;
  return row;
}

// What a class's graded submissions come to, for the summary.
struct ClassTally {
  // Counts only submissions that were graded, so it can be lower than the number of hosts built.
  int built = 0;
  int graded = 0;
  std::map<int, int> bands;  // lowest score of the band -> submissions
  std::vector<int> failures = std::vector<int>(grading::kTests, 0);
  std::vector<std::string> testNames =
      std::vector<std::string>(grading::kTests);
  int withMemoryErrors = 0;
  int withLeaks = 0;
  int builtUnconfined = 0;  // the build ran outside bubblewrap
  int testedUnconfined = 0;
  // (CPU seconds, results folder) of each that built.
  std::vector<std::pair<double, std::string>> cpu;
  std::string notGraded;

  void add(const Submission& s, const GradedSubmission& g) {
    ++graded;
    built += g.build == "built" ? 1 : 0;
    // Capping at 90 first puts 90 to 100 into one band: 100 and 93 give 90, 87 gives 80. The keys
    // must match those `scoresText` looks up.
    ++bands[std::min(g.score, 90) / 10 * 10];
    for (std::size_t i = 0; i < grading::kTests; ++i) {
      testNames[i] = g.tests[i].name;
      // A submission that did not build is left out, since `failuresText` gives these counts out
      // of those that built.
      if (g.build == "built" && !g.tests[i].passed) {
        ++failures[i];
      }
    }
    withMemoryErrors += g.memoryErrors > 0 ? 1 : 0;
    withLeaks += g.leaks > 0 ? 1 : 0;
    // Only a definite no counts; an unknown value differs from false here.
    builtUnconfined += g.buildSandboxed == std::optional<bool>(false) ? 1 : 0;
    testedUnconfined += g.testsSandboxed == std::optional<bool>(false) ? 1 : 0;
    if (g.build == "built" && g.hasGrading) {
      cpu.emplace_back(g.cpuSeconds, s.name + "/");
    }
  }
};

// A failed build is graded too, so `graded` less `built` is the number that did not build, and
// `total` less `graded` the number with no grade at all.
std::string scoresText(const ClassTally& t, std::size_t total) {
  std::string text = std::to_string(total) +
                     (total == 1 ? " submission: " : " submissions: ") +
                     std::to_string(t.built) + " built, " +
                     std::to_string(t.graded - t.built) + " did not build";
  if (t.graded != static_cast<int>(total)) {
    text += ", " + std::to_string(total - static_cast<std::size_t>(t.graded)) +
            " not graded";
  }
  text += "\nscores:\n";
  for (int low = 90; low >= 0; low -= 10) {
    const std::string name = band(low);
    const auto count = t.bands.find(low);
    // Pads to six characters, the width of 90-100, so that the colons line up. Bands without a
    // submission are shown as 0.
    text += "  " + std::string(6 - name.size(), ' ') + name + ": " +
            std::to_string(count == t.bands.end() ? 0 : count->second) + "\n";
  }
  return text;
}

std::string failuresText(const ClassTally& t) {
  // Sorts the tests' indices, not the counts, so that `failures` and `testNames` still match. The
  // stable sort keeps tests with equal counts in their own order.
  std::vector<std::size_t> order(grading::kTests);
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&t](std::size_t a, std::size_t b) {
                     return t.failures[a] > t.failures[b];
                   });
  if (t.built == 0) {
    return "no submission built\n";
  }
  // `order[0]` is now the test failed most, so a zero there means zero for all of them.
  if (t.failures[order[0]] == 0) {
    return "every test passed in every submission that built\n";
  }
  std::string text = "failed tests, of " + std::to_string(t.built) +
                     " that built, most failed first:\n";
  for (const std::size_t i : order) {
    if (t.failures[i] > 0) {
      text +=
          "  " + std::to_string(t.failures[i]) + "  " + t.testNames[i] + "\n";
    }
  }
  return text;
}

// The submissions whose tests took the most CPU time, against the median
// of those that built.
std::string slowestText(std::vector<std::pair<double, std::string>> cpu) {
  constexpr std::size_t kShown = 3;
  // One submission alone has no others to be compared with.
  if (cpu.size() < 2) {
    return {};
  }
  std::sort(cpu.begin(), cpu.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::size_t n = cpu.size();
  // For times 8, 4, 2 and 1 the median is (4 + 2) / 2 = 3; for an odd number it is the middle one.
  const double median = n % 2 == 1
                            ? cpu[n / 2].first
                            : (cpu[n / 2 - 1].first + cpu[n / 2].first) / 2;
  std::string text = "slowest, by the CPU time of their tests (median " +
                     cpuText(median) + " s):\n";
  for (std::size_t i = 0; i < std::min(kShown, n); ++i) {
    text += "  " + cpuText(cpu[i].first) + " s  " + displayPath(cpu[i].second);
    // Times too small to measure can make the median 0, which must not be divided by.
    if (median > 0) {
      text += "  (" + cpuText(cpu[i].first / median) + " times the median)";
    }
    text += "\n";
  }
  return text;
}

// Sections with nothing to tell are left out, so an untroubled class gets only the scores, the
// failures and the slowest.
std::string summaryText(const ClassTally& t, std::size_t total) {
  std::string text = scoresText(t, total) + failuresText(t);
  if (t.withMemoryErrors > 0 || t.withLeaks > 0) {
    text += "memory errors in " + std::to_string(t.withMemoryErrors) +
            ", leaks in " + std::to_string(t.withLeaks) +
            " (see each one's stderr.txt)\n";
  }
  const auto unconfined = [&text](int count, const char* what) {
    if (count > 0) {
      text += std::to_string(count) +
              (count == 1 ? " submission was " : " submissions were ") + what +
              " without a sandbox, with your rights\n";
    }
  };
  unconfined(t.builtUnconfined, "built");
  unconfined(t.testedUnconfined, "tested");
  text += slowestText(t.cpu);
  if (!t.notGraded.empty()) {
    text += "not graded:\n" + t.notGraded;
  }
  return text;
}

// Must run after the workers are joined, as it reads and changes the submissions without the lock.
// Each submission gets one row, graded or not, in the order given.
bool ClassRun::writeGradebook(std::string& summary) {
  std::string csv = csvRow(gradebookHeader());
  ClassTally tally;
  for (Submission& s : submissions) {
    GradedSubmission g;
    std::string error;
    // The file is read only when nothing went wrong before. One that cannot be used turns the
    // submission into an ungraded one here.
    if (s.notGraded.empty() && !readGradeFile(path(s, kJson), g, error)) {
      s.notGraded = "its JSON cannot be read: " + error;
    }
    if (!s.notGraded.empty()) {
      csv += csvRow(ungradedRow(s));
      tally.notGraded += "  " + displayPath(s.name) + ": " + s.notGraded + "\n";
      continue;
    }
    tally.add(s, g);
    csv += csvRow(gradedRow(s, g));
  }
  summary = summaryText(tally, submissions.size());
  return writeFile(options.outDir + "/gradebook.csv", csv);
}

// Failure is returned when anything could not be written or any submission was not graded; bad
// scores and failed builds do not count as failure.
int ClassRun::run() {
  std::string error;
  if (!makeFolders(options.outDir, error)) {
    std::cerr << "symtab-grade: cannot write the results folder "
              << displayPath(options.outDir) << ": " << error << '\n';
    return EXIT_FAILURE;
  }
  const std::vector<std::string> names = submissionNames(options.folders);
  // All are added before the first thread starts, since growing the vector later would move
  // elements a worker is using.
  for (std::size_t i = 0; i < options.folders.size(); ++i) {
    submissions.push_back({options.folders[i], names[i], false, {}});
  }
  showProgress = ::isatty(STDERR_FILENO) == 1;
  unsigned jobs = options.jobs;
  if (jobs == 0) {
    // hardware_concurrency may return 0 when it cannot tell, hence at least one.
    jobs = std::max(1U, std::thread::hardware_concurrency());
  }
  // More threads than submissions would find nothing to do.
  jobs = static_cast<unsigned>(std::min<std::size_t>(
      jobs, std::max<std::size_t>(1, submissions.size())));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j) {
    workers.emplace_back([this, &next] {
      // next++ is atomic and hands each index to one worker only. A worker that finishes early
      // just draws the next, so a slow submission does not hold up the others.
      for (std::size_t i = next++; i < submissions.size(); i = next++) {
        grade(submissions[i]);
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  if (showProgress) {
    std::cerr << '\n';
  }
  std::string summary;
  const bool csvWritten = writeGradebook(summary);
  std::cout << summary << std::flush;
  int status = EXIT_SUCCESS;
  if (!csvWritten || !unwritten.empty()) {
    std::cerr << "symtab-grade: cannot write the results in "
              << displayPath(options.outDir) << ": "
              << (csvWritten ? "the files of " + displayPath(unwritten[0])
                             : std::string("gradebook.csv"))
              << '\n';
    status = EXIT_FAILURE;
  }
  // Counted only now, since `writeGradebook` may have added some whose JSON could not be read.
  const auto ungraded =
      std::count_if(submissions.begin(), submissions.end(),
                    [](const Submission& s) { return !s.notGraded.empty(); });
  if (ungraded > 0) {
    std::cerr << "symtab-grade: " << ungraded
              << (ungraded == 1 ? " submission was" : " submissions were")
              << " not graded (see the summary)\n";
    status = EXIT_FAILURE;
  }
  // A closed pipe or full disk shows here, after the summary was flushed.
  if (!std::cout) {
    std::cerr << "symtab-grade: standard output can no longer be written\n";
    status = EXIT_FAILURE;
  }
  return status;
}

}  // namespace

// On kTaken `i` rests on the flag's value, so the caller's loop steps on to the next flag. On
// kNotMine neither `i` nor `options` has changed.
ClassFlag parseClassFlag(int argc, char** argv, int& i, ClassOptions& options) {
  const std::string flag = argv[i];
  if (flag != "--out" && flag != "--jobs") {
    return ClassFlag::kNotMine;
  }
  if (i + 1 >= argc) {
    std::cerr << "symtab-grade: missing value for " << flag << '\n';
    return ClassFlag::kBad;
  }
  const char* value = argv[++i];
  if (flag == "--out") {
    options.outDir = value;
    if (options.outDir.empty()) {
      std::cerr << "symtab-grade: --out takes a folder, not ''\n";
      return ClassFlag::kBad;
    }
    return ClassFlag::kTaken;
  }
  char* end = nullptr;
  errno = 0;
  const long jobs = std::strtol(value, &end, 10);
  // The tests refuse in turn an empty word, something after the number as in 4x, a number too
  // large for long, and one out of range.
  if (end == value || *end != '\0' || errno != 0 || jobs < 1 || jobs > 1024) {
    std::cerr << "symtab-grade: --jobs takes a number from 1 to 1024, not '"
              << value << "'\n";
    return ClassFlag::kBad;
  }
  options.jobs = static_cast<unsigned>(jobs);
  return ClassFlag::kTaken;
}

int gradeClass(const ClassOptions& options) {
  ClassRun run(options);
  return run.run();
}

// Checks the required members before it fills in the rest. On false `into` may be partly filled,
// so use it only on true.
bool readGradeJson(std::string_view text, GradedSubmission& into,
                   std::string& error) {
  JsonValue root;
  JsonReader reader(text);
  if (!reader.document(root)) {
    error = reader.error();
    return false;
  }
  const JsonValue* extra = root.member("extra_data");
  const JsonValue* tests = root.member("tests");
  const JsonValue* build =
      extra != nullptr ? stringMember(*extra, "build") : nullptr;
  if (root.kind != JsonValue::Kind::kObject ||
      !wholeNumber(root.member("score"), into.score) || extra == nullptr ||
      build == nullptr ||
      !wholeNumber(extra->member("strict_score"), into.strictScore) ||
      tests == nullptr || tests->kind != JsonValue::Kind::kArray ||
      tests->items.size() != grading::kTests + 1) {
    error =
        "not a gradebook document: it needs score, extra_data (build, "
        "strict_score) and 15 tests";
    return false;
  }
  into.build = build->text;
  // Optional: without it the sandbox and CPU fields stay unknown and the document is still good.
  if (const JsonValue* grading = root.member("grading")) {
    readGrading(*grading, into);
  }
  // Findings: a count, or the list of them.
  if (const JsonValue* findings = extra->member("findings")) {
    if (findings->kind == JsonValue::Kind::kArray) {
      into.findings = static_cast<int>(findings->items.size());
    } else if (!wholeNumber(findings, into.findings)) {
      error = "not a gradebook document: findings is no number";
      return false;
    }
  }
  // `into` may have been used before; old entries would break the fixed number of tests.
  into.tests.clear();
  for (const JsonValue& entry : tests->items) {
    TestResult test;
    if (!readTest(entry, test)) {
      error =
          "not a gradebook document: a test without name, score, "
          "max_score or status";
      return false;
    }
    into.tests.push_back(std::move(test));
  }
  return true;
}

bool readGradeFile(const std::string& path, GradedSubmission& into,
                   std::string& error) {
  std::string text;
  // The size limit comes first, so the parser never gets a document larger than that.
  return readBounded(path, kJsonLimit, text, error) &&
         readGradeJson(text, into, error);
}

// Returns one name for each folder, in the same order. Names are distinct so that no two workers
// write into one folder: /a/x and /b/x give x and x-2.
std::vector<std::string> submissionNames(
    const std::vector<std::string>& folders) {
  std::vector<std::string> names;
  // The gradebook's own name is no submission's.
  std::set<std::string> taken = {"gradebook.csv"};
  for (const std::string& folder : folders) {
    const std::string base = safeName(baseName(folder));
    std::string name = base;
    // Each numbered name is looked up as well, so it also gives way to a folder that was itself
    // called x-2 and came earlier.
    for (int n = 2; taken.count(name) != 0; ++n) {
      name = base + "-" + std::to_string(n);
    }
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

// Quotes only where a comma, quote or line break requires it, and doubles the quotes inside: a"b
// becomes "a""b".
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
