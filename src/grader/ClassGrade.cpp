/*
 * Grades a set of submission folders and gathers their results in one folder. Each submission is
 * built into a host, a grader process is run on that host and leaves a JSON and a text report, and
 * the JSON is then read back to make gradebook.csv and the printed summary. Worker threads draw
 * submissions from a shared counter; each works on its own entry of the list, and a mutex covers
 * the count of finished ones and the list of unwritten files. The results folder and the unique
 * names must exist before the workers start, and the gradebook is written only after they have
 * been joined.
 */
#include "ClassGrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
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

#include "GradeJson.h"
#include "Subprocess.h"
#include "testMe.h"

namespace {

// A gradebook JSON holds a report of a few kilobytes; anything far larger
// is no document of the grader's.
constexpr std::size_t kJsonLimit = std::size_t{16} * 1024 * 1024;
// Counted in bytes. It leaves room within the usual 255-byte limit on a file name for a "-2" from
// submissionNames and a suffix such as ".build.txt".
constexpr std::size_t kNameLimit = 200;

// ---------------------------------------------------------------------------
// A strict reader for the gradebook JSON: RFC 8259, nested at most
// kMaxDepth deep.

struct JsonValue {
  // Only the field that belongs to the kind is filled; the others keep their defaults.
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  // The reader relies on this default: it sets no kind when it meets "null", so it must be handed
  // a fresh value.
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  // Kept in document order, with a repeated name stored twice.
  std::vector<std::pair<std::string, JsonValue>> members;

  // Gives the first member of that name, or null. A value that is not an object has no members and
  // so also gives null, which lets callers ask before they check the kind. The pointer is into
  // this value and ends with it.
  const JsonValue* member(std::string_view name) const {
    for (const auto& [key, value] : members) {
      if (key == name) {
        return &value;
      }
    }
    return nullptr;
  }
};

// Recursive descent over one view of the text, with `at` as the only position. Each method starts
// at `at`, moves it past what it accepts and returns false at the first fault, where `at` stays
// for error() to report. The view does not own the text, so the text must outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(std::string_view _text) : text(_text) {}

  bool document(JsonValue& into) {
    // The comma only sequences the two steps: blanks after the value are skipped, and then the
    // text must be used up, so "{} x" is refused.
    return value(into, 0) && (skipSpace(), at == text.size());
  }

  std::string error() const {
    return "not valid JSON at byte " + std::to_string(at);
  }

 private:
  static constexpr int kMaxDepth = 8;

  void skipSpace() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' ||
                                text[at] == '\n' || text[at] == '\r')) {
      ++at;
    }
  }

  bool literal(std::string_view word) {
    // Near the end substr gives a shorter piece, which compares unequal, so no separate length
    // check is needed.
    if (text.substr(at, word.size()) != word) {
      return false;
    }
    at += word.size();
    return true;
  }

  bool value(JsonValue& into, int depth) {
    skipSpace();
    // The outermost value has depth 0 and each container passes depth + 1, so values at depth 8
    // are read and one at depth 9 is refused. This bounds the recursion whatever the input holds.
    if (at >= text.size() || depth > kMaxDepth) {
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
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      return literal("null");
    }
    // Whatever starts no other kind is tried as a number, and number() refuses it if it has
    // neither a digit nor a minus sign followed by one. This also catches the "]" in "[1,]".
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
    for (;;) {
      skipSpace();
      std::string key;
      // A key is required on every pass, so a comma directly before the closing brace fails here.
      if (at >= text.size() || text[at] != '"' || !string(key)) {
        return false;
      }
      skipSpace();
      if (at >= text.size() || text[at] != ':') {
        return false;
      }
      ++at;
      JsonValue member;
      // Members are read into a local and moved in afterwards, so a member that fails to parse is
      // not added.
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

  bool hex4(unsigned& code) {
    // Checked once for all four digits, since the loop below reads without looking at the end.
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

  // Encodes a code point in one to four bytes, the lead byte telling how many follow with six bits
  // each. For 0x20AC the third branch gives E2 82 AC. Surrogates are dealt with in escape() and do
  // not arrive here.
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
    // The two strings run in parallel: the character at index k of kFrom stands for the one at
    // index k of kTo, so any change must keep them the same length and order.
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
      // A low half that no high half came before stands for no character.
      return false;
    }
    appendUtf8(out, code);
    return true;
  }

  // Expects `at` on the opening quote, which both callers have checked. Text is appended to `out`,
  // so `out` should come in empty. Bytes from 0x80 up are copied as they are, without a check that
  // they form valid UTF-8.
  bool string(std::string& out) {
    ++at;
    while (at < text.size()) {
      const char c = text[at++];
      if (c == '"') {
        return true;
      }
      // The cast matters where char is signed: without it every byte of a multi-byte character
      // would be negative and be refused as a control character.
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
    // The text ended before the closing quote.
    return false;
  }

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
    // A leading zero stands alone. In "012" the number ends after the 0, and the caller then finds
    // a 1 where it wants a comma, a closing bracket or the end.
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
    // strtod needs a terminated string, which a view into the text does not give.
    const std::string word(text.substr(start, at - start));
    out = std::strtod(word.c_str(), nullptr);
    // A number too large for a double, such as 1e999, comes back from strtod as infinity and is
    // refused.
    return std::isfinite(out);
  }

  std::string_view text;
  std::size_t at = 0;
};

// Rounds to the nearest int, halves away from zero, so 2.5 gives 3. The bound of a million is
// tested before the conversion, so the result fits an int. A missing member arrives as null and
// fails like one of the wrong kind; `out` is then left alone.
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

// Fills `test` from one entry of "tests". On false some of its fields may already be set, so the
// caller drops it. Any status other than exactly "passed" counts as not passed, and the ending is
// optional.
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

// ---------------------------------------------------------------------------
// Names and files

bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// The last component of the folder's path: "/a/b//" gives "b". Trailing slashes go first, since
// the part after the last slash would otherwise be empty. A bare name holds no slash, and npos + 1
// wraps to 0, which keeps it whole.
std::string baseName(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  std::string base = path.substr(path.rfind('/') + 1);
  if (base.empty() || base == "." || base == "..") {
    // The folder's own name, as the absolute path gives it.
    std::string whole = absolutePath(folder);
    // If the path cannot be resolved, the name comes from the absolute path as it stands.
    char resolved[4096];
    if (::realpath(whole.c_str(), resolved) != nullptr) {
      whole = resolved;
    }
    base = whole.substr(whole.rfind('/') + 1);
  }
  // The root folder has no name of its own.
  return base.empty() ? "submission" : base;
}

// Makes a name fit to be one path component and a cell of the gradebook: slashes and control
// characters become underscores, and overlong names are cut. Different inputs can give the same
// result, so submissionNames makes names unique only after this step.
std::string safeName(std::string name) {
  for (char& c : name) {
    if (c == '/' || isControl(c)) {
      c = '_';
    }
  }
  if (name.size() > kNameLimit) {
    std::size_t cut = kNameLimit;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
      // name[cut] is the first byte to be dropped. If it continues a character, the cut moves back
      // to that character's lead byte, so the whole character goes: a two-byte one at 199 and 200
      // makes the cut 199.
      --cut;
    }
    name.resize(cut);
  }
  // A leading dot would hide the files, a dash can read as an option on a command line, and "=",
  // "+", "-" and "@" begin a formula in a spreadsheet.
  if (!name.empty() &&
      std::string_view(".-=+@").find(name[0]) != std::string_view::npos) {
    name[0] = '_';
  }
  return name;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closed before the state is tested, because buffered text may reach the disk only now and a
  // full disk would show up here.
  file.close();
  return static_cast<bool>(file);
}

bool readFile(const std::string& path, std::string& into) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return false;
  }
  // One byte more than the limit is asked for, so that a file over the limit can be told from one
  // that just meets it.
  into.assign(kJsonLimit + 1, '\0');
  file.read(into.data(), static_cast<std::streamsize>(into.size()));
  into.resize(static_cast<std::size_t>(file.gcount()));
  // Reading a shorter file up to its end sets failbit as well as eofbit, so only badbit is taken
  // for an error.
  return !file.bad() && into.size() <= kJsonLimit;
}

// Creates the path one prefix at a time, as mkdir -p does: "out/a" makes "out" and then "out/a".
// The scan starts at index 1, so the slash of an absolute path yields no empty prefix.
bool makeFolders(const std::string& path, std::string& error) {
  for (std::size_t slash = 1; slash <= path.size(); ++slash) {
    if (slash != path.size() && path[slash] != '/') {
      continue;
    }
    const std::string prefix = path.substr(0, slash);
    // EEXIST is also what mkdir reports for a plain file of that name; the stat below sorts that
    // out for the last component.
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
  // Asked up front, so that a folder which takes no files is reported before any submission is
  // built.
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Per submission

struct Submission {
  // Set by run() before the workers start. After that one worker fills in the rest of the entry,
  // and writeGradebook may still add a reason once the workers are done.
  std::string folder;
  std::string name;
  bool built = false;
  // Why it was not graded; empty when it was, or when it did not build.
  std::string notGraded;
};

class ClassRun {
 public:
  explicit ClassRun(const ClassOptions& _options) : options(_options) {}

  int run();

 private:
  // The names are unique, so no two submissions, and hence no two workers, write to the same file.
  std::string path(const Submission& s, const char* suffix) const {
    return options.outDir + "/" + s.name + suffix;
  }
  void grade(Submission& s);
  void runGrader(Submission& s, const std::string& host);
  void progress();
  bool writeGradebook(std::string& summary);

  // A reference, not a copy: the options must outlive the run, as they do in gradeClass.
  const ClassOptions& options;
  std::vector<Submission> submissions;
  std::mutex lock;
  // Guarded by `lock`, as `unwritten` is while workers run.
  std::size_t done = 0;
  bool showProgress = false;
  // Files of RESULTS that could not be written.
  std::vector<std::string> unwritten;
};

// Runs on a worker thread. The build's messages are written in either case; when the build fails
// they also become the text report and the JSON, so writeGradebook can read a failed build like
// any other result.
void ClassRun::grade(Submission& s) {
  HostBuildOptions build = options.build;
  build.tableDir = s.folder;
  build.sanitize = options.sanitize;
  const HostBuildResult host = buildHost(build);
  s.built = host.built;
  bool written = writeFile(path(s, ".build.txt"), host.messages);
  if (!host.built) {
    // The write stands before "&& written" so that it is still tried after an earlier one has
    // failed.
    written = writeFile(path(s, ".txt"), host.messages) && written;
    written =
        writeFile(path(s, ".json"), buildFailureDocument(host.messages)) &&
        written;
  } else {
    runGrader(s, host.hostPath);
  }
  // Taken only after the build and the grading, so that the slow work runs in parallel.
  const std::lock_guard<std::mutex> guard(lock);
  if (!written) {
    unwritten.push_back(s.name);
  }
  ++done;
  progress();
}

// Runs the grader as a process of its own, with its standard output in the text report. Any ending
// other than exit status 0 marks the submission as not graded, whatever the tests found.
void ClassRun::runGrader(Submission& s, const std::string& host) {
  // Without a configured grader the running program starts itself again through /proc/self/exe,
  // this time on a single host.
  std::vector<std::string> argv = {
      options.grader.empty() ? "/proc/self/exe" : options.grader, "--host",
      host, "--json", path(s, ".json")};
  argv.insert(argv.end(), options.graderFlags.begin(),
              options.graderFlags.end());
  const std::string report = path(s, ".txt");
  // A grader that ends before it writes its JSON must not leave an older
  // run's file to be read.
  ::unlink(path(s, ".json").c_str());
  // Close-on-exec keeps these descriptors out of the processes that other workers start at the
  // same moment.
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out =
      ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    s.notGraded =
        "cannot write " + displayPath(report) + ": " + std::strerror(errno);
  } else {
    std::string error;
    const pid_t pid = subprocess::start(argv, {in, out, -1}, error);
    if (pid < 0) {
      s.notGraded = "cannot run the grader: " + error;
    } else {
      const int status = subprocess::wait(pid);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        s.notGraded =
            "the grader ended with " + subprocess::describeStatus(status);
      }
    }
    ::close(out);
  }
  if (in >= 0) {
    ::close(in);
  }
}

// Called with `lock` held, which keeps the count right and the lines whole. The carriage return
// makes each line overwrite the last.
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
  // Stops at kTests and so leaves out the entry after it, the double links one, which has its own
  // column.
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
  return row + "\r\n";
}

// The top band is wider, since it takes in 100. Elsewhere the integer division drops the last
// digit: 87 gives 80 and so "80-89".
std::string band(int score) {
  if (score >= 90) {
    return "90-100";
  }
  const int low = std::max(0, score / 10 * 10);
  return std::to_string(low) + "-" + std::to_string(low + 9);
}

// Builds the CSV and the summary in one pass over the submissions. It also marks those whose JSON
// cannot be read as not graded, so run() has to count the ungraded ones after this call. Returns
// whether the CSV was written; the summary is filled either way.
bool ClassRun::writeGradebook(std::string& summary) {
  std::vector<std::string> header = {"name", "score", "strict score"};
  for (int i = 1; i <= grading::kTests; ++i) {
    header.push_back("test " + std::to_string(i));
  }
  header.insert(header.end(), {"double links", "build", "endings", "findings"});
  std::string csv = csvRow(header);
  int built = 0;
  int graded = 0;
  std::map<int, int> bands;  // lowest score of the band -> submissions
  std::vector<int> failures(grading::kTests, 0);
  std::vector<std::string> testNames(grading::kTests);
  std::string notGraded;
  for (Submission& s : submissions) {
    GradedSubmission g;
    std::string text;
    std::string error;
    if (s.notGraded.empty() &&
        (!readFile(path(s, ".json"), text) || !readGradeJson(text, g, error))) {
      s.notGraded = "its JSON cannot be read: " +
                    (error.empty() ? std::string(std::strerror(errno)) : error);
    }
    if (!s.notGraded.empty()) {
      // This row must have as many fields as the header: the name, 17 blanks for the two scores,
      // the 14 tests and the double links, and then the last three columns.
      csv += csvRow({s.name,
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     s.built ? "built" : "failed",
                     "not graded: " + s.notGraded,
                     ""});
      notGraded += "  " + s.name + ": " + s.notGraded + "\n";
      continue;
    }
    ++graded;
    built += g.build == "built" ? 1 : 0;
    // Must agree with the bands printed below: 100 is capped to 90 and falls in the top band, and
    // 87 falls in 80.
    ++bands[std::min(g.score, 90) / 10 * 10];
    std::vector<std::string> row = {s.name, std::to_string(g.score),
                                    std::to_string(g.strictScore)};
    for (int i = 0; i < grading::kTests; ++i) {
      // readGradeJson accepts only documents with kTests + 1 tests, so this index and the back()
      // below exist.
      const TestResult& t = g.tests[static_cast<std::size_t>(i)];
      row.push_back(std::to_string(t.score));
      testNames[static_cast<std::size_t>(i)] = t.name;
      // Failures count only for submissions that built, because the summary gives them as a share
      // of those.
      if (g.build == "built" && !t.passed) {
        ++failures[static_cast<std::size_t>(i)];
      }
    }
    row.insert(row.end(), {std::to_string(g.tests.back().score), g.build,
                           endings(g), std::to_string(g.findings)});
    csv += csvRow(row);
  }
  const std::size_t total = submissions.size();
  summary = std::to_string(total) +
            (total == 1 ? " submission: " : " submissions: ") +
            std::to_string(built) + " built, " +
            std::to_string(graded - built) + " did not build";
  if (graded != static_cast<int>(total)) {
    summary += ", " + std::to_string(total - static_cast<std::size_t>(graded)) +
               " not graded";
  }
  summary += "\nscores:\n";
  for (int low = 90; low >= 0; low -= 10) {
    const std::string name = band(low);
    // Pads to the width of "90-100", the longest name a band can have, so the subtraction does not
    // go below zero.
    summary += "  " + std::string(6 - name.size(), ' ') + name + ": " +
               std::to_string(bands[low]) + "\n";
  }
  std::vector<int> order(grading::kTests);
  for (int i = 0; i < grading::kTests; ++i) {
    order[static_cast<std::size_t>(i)] = i;
  }
  // Stable, so tests that failed equally often stay in test order.
  std::stable_sort(order.begin(), order.end(), [&failures](int a, int b) {
    return failures[static_cast<std::size_t>(a)] >
           failures[static_cast<std::size_t>(b)];
  });
  if (built == 0) {
    summary += "no submission built\n";
  } else if (failures[static_cast<std::size_t>(order[0])] == 0) {
    summary += "every test passed in every submission that built\n";
  } else {
    summary += "failed tests, of " + std::to_string(built) +
               " that built, most failed first:\n";
    for (const int i : order) {
      const int count = failures[static_cast<std::size_t>(i)];
      if (count > 0) {
        summary += "  " + std::to_string(count) + "  " +
                   testNames[static_cast<std::size_t>(i)] + "\n";
      }
    }
  }
  if (!notGraded.empty()) {
    summary += "not graded:\n" + notGraded;
  }
  return writeFile(options.outDir + "/gradebook.csv", csv);
}

// The exit status is a failure when a result could not be written, a submission was not graded or
// standard output failed. Low scores and failed builds do not change it.
int ClassRun::run() {
  std::string error;
  if (!makeFolders(options.outDir, error)) {
    std::cerr << "symtab-grade: cannot write the results folder "
              << displayPath(options.outDir) << ": " << error << '\n';
    return EXIT_FAILURE;
  }
  const std::vector<std::string> names = submissionNames(options.folders);
  for (std::size_t i = 0; i < options.folders.size(); ++i) {
    // The list is complete before the first thread starts. The workers hold references into it,
    // which a later push_back could leave dangling.
    submissions.push_back({options.folders[i], names[i], false, {}});
  }
  showProgress = ::isatty(STDERR_FILENO) == 1;
  unsigned jobs = options.jobs;
  if (jobs == 0) {
    // hardware_concurrency may return 0 when the number is unknown.
    jobs = std::max(1U, std::thread::hardware_concurrency());
  }
  // No more threads than submissions, and at least one.
  jobs = static_cast<unsigned>(std::min<std::size_t>(
      jobs, std::max<std::size_t>(1, submissions.size())));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j) {
    workers.emplace_back([this, &next] {
      // The atomic increment hands each index to exactly one worker. A worker stops when its index
      // is past the end.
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
  const auto ungraded =
      std::count_if(submissions.begin(), submissions.end(),
                    [](const Submission& s) { return !s.notGraded.empty(); });
  if (ungraded > 0) {
    std::cerr << "symtab-grade: " << ungraded
              << (ungraded == 1 ? " submission was" : " submissions were")
              << " not graded (see the summary)\n";
    status = EXIT_FAILURE;
  }
  if (!std::cout) {
    std::cerr << "symtab-grade: standard output can no longer be written\n";
    status = EXIT_FAILURE;
  }
  return status;
}

}  // namespace

// Tries the argument at argv[i]. For a flag it knows, `i` is moved on to the value, so the
// caller's own step then goes past both. Unknown flags leave `i` and the options untouched for
// another parser.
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
  // The tests catch, in turn, a value with no digits, one with something after them such as "4x",
  // one beyond the range of long, and one outside 1 to 1024.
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

// On false `into` may be partly filled and should not be used; `error` then says whether the JSON
// itself or its shape was at fault.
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
  // The order counts: `extra` is tested for null before its strict_score is asked for, and `tests`
  // before its kind and size. The one test beyond kTests is the double links entry.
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
  // Findings: a count, or the list of them.
  if (const JsonValue* findings = extra->member("findings")) {
    if (findings->kind == JsonValue::Kind::kArray) {
      into.findings = static_cast<int>(findings->items.size());
    } else if (!wholeNumber(findings, into.findings)) {
      error = "not a gradebook document: findings is no number";
      return false;
    }
  }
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

// Gives one name for each folder, in the same order, which run() relies on to pair them by index.
// "a/lab", "b/lab" and "c/lab" become "lab", "lab-2" and "lab-3". The loop checks numbered names
// too, so a later folder really called "lab-2" becomes "lab-2-2".
std::vector<std::string> submissionNames(
    const std::vector<std::string>& folders) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const std::string& folder : folders) {
    const std::string base = safeName(baseName(folder));
    std::string name = base;
    for (int n = 2; taken.count(name) != 0; ++n) {
      name = base + "-" + std::to_string(n);
    }
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a "b" becomes "a ""b""".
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
