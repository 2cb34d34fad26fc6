/*
 * Turns a folder holding a student's or anyone's symbol table sources into an executable host,
 * reusing a cached one when the inputs match. buildHost settles the paths, has makePlan hash the
 * compiler, flags and sources into a key, and looks for an executable of that name in the cache.
 * On a miss, compileHost compiles the units in parallel inside a ScratchFolder, links them and
 * renames the result into the cache beside its messages. definesMain keeps sources with their own
 * main out of the link. When the host's own source does not compile, failureLine compiles
 * generated assertions to name the operations at fault. Failures reach the caller as text in the
 * result's messages.
 */
#include "HostBuild.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "Sha256.h"
#include "Subprocess.h"

#ifndef SYMTAB_HOST_SOURCE_DIR
#define SYMTAB_HOST_SOURCE_DIR ""
#endif
#ifndef SYMTAB_HOST_INSTALL_DIR
// A relative value is taken from the folder of the running program, not from the working
// directory, because findHostSources joins the two.
#define SYMTAB_HOST_INSTALL_DIR "../share/symtab/host"
#endif

namespace {

// Compiler messages kept per compile: a template error can run to
// megabytes, and the report needs its beginning.
constexpr std::size_t kMessageLimit = std::size_t{256} * 1024;

// Raised when the flags, the cache's layout or the check file change, so
// that no host built before is taken for one built now.
constexpr const char* kCacheVersion = "symtab host cache 1";

// ---------------------------------------------------------------------------
// Files and folders

// `folder`/`name`.
std::string joinPath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  path += '/';
  path += name;
  return path;
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Only file.bad() decides the result after the copy. Streaming an empty file sets the fail bit on
// the string stream, not on the file, so an empty source reads as empty text and counts as
// success.
bool readFile(const std::string& path, std::string& into) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  into = std::move(text).str();
  return !file.bad();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing before the test flushes the buffer, so a write that fails late, as on a full disk,
  // still shows in the stream's state.
  file.close();
  return static_cast<bool>(file);
}

// mkdir -p, each new folder private to the user.
bool makeFolders(const std::string& path, std::string& error) {
  // Starts at 1 so that the root slash does not yield an empty prefix. For "/a/b" the prefixes are
  // "/a" at slash 2 and "/a/b" at slash 4, where slash equals the size and stands for the end of
  // the path.
  for (std::size_t slash = 1; slash <= path.size(); ++slash) {
    if (slash != path.size() && path[slash] != '/') {
      continue;
    }
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      error =
          "cannot make " + displayPath(prefix) + ": " + std::strerror(errno);
      return false;
    }
  }
  // EEXIST is accepted above whatever the existing entry is, so a plain file at the last step is
  // caught only here.
  if (!isFolder(path)) {
    error = displayPath(path) + " is not a folder";
    return false;
  }
  return true;
}

// A folder made for one build, removed with what it holds when the build
// is over. Only this build writes into it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& parent) {
    std::string pattern = parent + "/build-XXXXXX";
    // mkdtemp replaces the six X in the string itself, so pattern holds the real name only after
    // the call. On failure path stays empty, which both the destructor and buildHost test.
    if (::mkdtemp(pattern.data()) != nullptr) {
      path = pattern;
    }
  }
  // Removes plain entries only: unlink does not remove a subfolder, and rmdir needs an empty
  // folder. A build step must therefore write its files directly into the scratch folder.
  ~ScratchFolder() {
    if (path.empty()) {
      return;
    }
    if (DIR* dir = ::opendir(path.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
          ::unlink(joinPath(path, name).c_str());
        }
      }
      ::closedir(dir);
    }
    ::rmdir(path.c_str());
  }
  // A copy would own the same folder, and whichever object died first would delete it under the
  // other.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string path;  // empty when it could not be made
};

bool endsWith(std::string_view text, std::string_view end) {
  // The size test must come first: without it the subtraction would wrap around for a text shorter
  // than the ending.
  return text.size() >= end.size() &&
         text.substr(text.size() - end.size()) == end;
}

// The names of the folder's files that make up its table: its .cpp files
// and every header they could include. Sorted, so the key does not depend
// on the order the folder lists them in.
std::vector<std::string> tableFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) {
    return names;
  }
  static const char* const kExtensions[] = {
      ".cpp", ".h", ".hh", ".hpp", ".hxx", ".inc", ".inl", ".ipp", ".tpp"};
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    const bool known = std::any_of(
        std::begin(kExtensions), std::end(kExtensions),
        [&name](const char* extension) { return endsWith(name, extension); });
    // stat follows symbolic links, so a linked source counts, while a folder that happens to be
    // called "x.h" does not.
    if (known && isRegularFile(joinPath(dir, name))) {
      names.push_back(name);
    }
  }
  ::closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// Finding main: comments, literals and preprocessor lines blanked out, then
// the tokens scanned with the braces that enclose them.

// `source` with line splices removed, comments and preprocessor lines turned
// into blanks, and string and character literals emptied ("" and '').
std::string codeOnly(std::string_view source) {
  // Splices go in a pass of their own so that the scan below sees whole logical lines. A //
  // comment or a #define continued with a backslash then ends where the compiler ends it.
  std::string text;
  text.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\\' && i + 1 < source.size() && source[i + 1] == '\n') {
      ++i;
    } else {
      text += source[i];
    }
  }
  std::string out;
  out.reserve(text.size());
  bool lineStart = true;
  std::size_t i = 0;
  const auto peek = [&text](std::size_t at) {
    return at < text.size() ? text[at] : '\0';
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      out += c;
      lineStart = true;
      ++i;
      continue;
    }
    if (lineStart && c == '#') {
      // Stops on the newline without consuming it. The newline branch then copies it and sets
      // lineStart again, so that a directive on the following line is recognised too.
      while (i < text.size() && text[i] != '\n') {
        ++i;
      }
      continue;
    }
    if (c != ' ' && c != '\t') {
      lineStart = false;
    }
    if (c == '/' && peek(i + 1) == '/') {
      while (i < text.size() && text[i] != '\n') {
        ++i;
      }
      out += ' ';
    } else if (c == '/' && peek(i + 1) == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
      out += ' ';
    } else if (c == 'R' && peek(i + 1) == '"' &&
               (i == 0 ||
                !(std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                  text[i - 1] == '_'))) {
      // R"delimiter( ... )delimiter"
      const std::size_t open = text.find('(', i + 2);
      // Without an opening parenthesis this is no complete raw literal, so scanning ends and what
      // was gathered so far is the answer.
      if (open == std::string::npos) {
        break;
      }
      // The closing sequence carries the literal's own delimiter, so quotes and braces inside the
      // text do not end it. For R"x(a)x" with i at 0, open is 3, the delimiter is "x" and the
      // sequence searched for is )x".
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = text.find(close, open + 1);
      i = end == std::string::npos ? text.size() : end + close.size();
      out += "\"\"";
    } else if (c == '"' || c == '\'') {
      // A digit separator (1'000) is no character literal.
      if (c == '\'' && i > 0 &&
          std::isxdigit(static_cast<unsigned char>(text[i - 1])) != 0) {
        // Dropping just the quote joins the digits, so 1'000 comes out as 1000 and remains one
        // token.
        ++i;
        continue;
      }
      ++i;
      while (i < text.size() && text[i] != c && text[i] != '\n') {
        // A backslash takes the next character with it, so an escaped quote does not close the
        // literal. This can carry i past the end of the text, which is why the loops compare with
        // < and not with !=.
        i += text[i] == '\\' ? 2 : 1;
      }
      ++i;
      out += c;
      out += c;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Splits the blanked code into words (runs of letters, digits and underscores), the pairs "->" and
// "::", and single characters for the rest. An emptied string literal therefore arrives as two
// separate quote tokens, which definesMain relies on to spot extern "C".
std::vector<std::string> tokens(const std::string& code) {
  std::vector<std::string> all;
  std::size_t i = 0;
  const auto word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  while (i < code.size()) {
    const char c = code[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (word(c)) {
      const std::size_t start = i;
      while (i < code.size() && word(code[i])) {
        ++i;
      }
      all.push_back(code.substr(start, i - start));
    } else if (c == '-' && i + 1 < code.size() && code[i + 1] == '>') {
      all.emplace_back("->");
      i += 2;
    } else if (c == ':' && i + 1 < code.size() && code[i + 1] == ':') {
      all.emplace_back("::");
      i += 2;
    } else {
      all.emplace_back(1, c);
      ++i;
    }
  }
  return all;
}

// Whether tokens[at] == "main" starts the definition of a function main:
// `int main (...)` then its body, a function-try-block or a trailing
// return type.
bool mainDefinitionAt(const std::vector<std::string>& all, std::size_t at) {
  // The test of at comes first because the next one reads the token before it. Requiring a return
  // type in front rules out a call such as "x = main(...)".
  if (at == 0 || (all[at - 1] != "int" && all[at - 1] != "auto") ||
      at + 1 >= all.size() || all[at + 1] != "(") {
    return false;
  }
  int depth = 0;
  std::size_t i = at + 1;
  for (; i < all.size(); ++i) {
    // Nested parentheses in the parameters are counted, so the loop stops at the one that closes
    // the list. For "main(int (*f)())" the depth goes 1, 2, 1, 2, 1, 0.
    depth += all[i] == "(" ? 1 : all[i] == ")" ? -1 : 0;
    if (depth == 0) {
      break;
    }
  }
  // Covers both a list that is never closed, where i equals the size, and one closed by the last
  // token, where nothing follows to tell a definition from a declaration.
  if (i + 1 >= all.size()) {
    return false;
  }
  // A mere declaration has ";" here and so does not count.
  const std::string& next = all[i + 1];
  return next == "{" || next == "try" || next == "->" || next == "noexcept";
}

// ---------------------------------------------------------------------------
// The operations the host calls, each with a detection that compiles where,
// and only where, the host's own call does (see TableHost.cpp: the table is
// reached through a SymbolTable*, and through a const SymbolTable& for the
// operations the interface declares const, as the suite calls them; keys are
// const std::string lvalues).

struct Operation {
  // Also the text that failedOperations searches for after kMarker, so it has to match what
  // signatureCheck writes into the assertion.
  const char* name;
  // The signature as the suite's interface declares it.
  const char* signature;
  // A type that is well-formed when the call compiles, with T the table.
  const char* detection;
};

constexpr const char* kTable = "std::declval<T&>()";
constexpr const char* kConstTable = "std::declval<const T&>()";

// The signature text decides which table expression is used, so an operation's trailing " const"
// is not just for display: dropping it would check the call on a non-const table.
bool isConst(const Operation& op) { return endsWith(op.signature, " const"); }

const std::vector<Operation>& operations() {
  // Calls whose result is used as a truth value are tested with static_cast<bool>, which also
  // admits explicit conversions. The numeric ones need an implicit conversion to the type named.
  // The others only have to be callable, whatever they return.
  static const std::vector<Operation> all = {
      {"insertKeyVal", "bool insertKeyVal(std::string key, int value)",
       "decltype(static_cast<bool>(@.insertKeyVal(KEY, 0)))"},
      {"deleteKey", "bool deleteKey(std::string key)",
       "decltype(static_cast<bool>(@.deleteKey(KEY)))"},
      {"getValue", "int getValue(std::string key) const",
       "std::enable_if_t<std::is_convertible<decltype(@.getValue(KEY)), "
       "std::int32_t>::value>"},
      {"containsKey", "bool containsKey(std::string key) const",
       "decltype(static_cast<bool>(@.containsKey(KEY)))"},
      {"getSize", "int getSize() const",
       "std::enable_if_t<std::is_convertible<decltype(@.getSize()), "
       "std::int32_t>::value>"},
      {"isEmpty", "bool isEmpty() const",
       "decltype(static_cast<bool>(@.isEmpty()))"},
      {"loadFactor", "float loadFactor() const",
       "std::enable_if_t<std::is_convertible<decltype(@.loadFactor()), "
       "float>::value>"},
      {"printMe", "void printMe() const", "decltype(@.printMe())"},
      {"testLinks", "bool testLinks() const",
       "decltype(static_cast<bool>(@.testLinks()))"},
      {"rehashIntoNew", "void rehashIntoNew(SymbolTable* other)",
       "decltype(@.rehashIntoNew(std::declval<T*>()))"},
  };
  return all;
}

std::string replaceAll(std::string text, std::string_view from,
                       std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The trailing space separates marker and name. signatureCheck writes the marker out by hand in
// its first two assertions, so a change here must be made there as well.
constexpr const char* kMarker = "symtab-operation ";

// A file that includes the table's header and asserts, one operation at a
// time, that the host's call compiles; a failed assertion names its
// operation after kMarker.
std::string signatureCheck() {
  std::string check =
      "#include <cstdint>\n#include <string>\n#include <type_traits>\n"
      "#include <utility>\n#include \"SymbolTable.h\"\n"
      "namespace symtab_check {\n"
      "static_assert(std::is_constructible<SymbolTable, int, bool>::value, "
      "\"symtab-operation SymbolTable\");\n"
      "static_assert(std::is_destructible<SymbolTable>::value, "
      "\"symtab-operation ~SymbolTable\");\n";
  int n = 0;
  for (const Operation& op : operations()) {
    // Each operation gets a template of its own, Can1, Can2 and so on, so that one ill-formed call
    // falls back to that template's false_type and leaves the other checks standing.
    const std::string name = "Can" + std::to_string(++n);
    std::string detection =
        replaceAll(op.detection, "@", isConst(op) ? kConstTable : kTable);
    // The match is case-sensitive, so the "Key" in names like insertKeyVal and deleteKey is left
    // alone. For deleteKey the result is
    // decltype(static_cast<bool>(std::declval<T&>().deleteKey(std::declval<const
    // std::string&>()))).
    detection =
        replaceAll(detection, "KEY", "std::declval<const std::string&>()");
    check += "template <class T, class = void> struct ";
    check += name;
    check += " : std::false_type {};\ntemplate <class T> struct ";
    check += name;
    check += "<T, std::void_t<";
    check += detection;
    check += ">> : std::true_type {};\nstatic_assert(";
    check += name;
    check += "<SymbolTable>::value, \"";
    check += kMarker;
    check += op.name;
    check += "\");\n";
  }
  check += "}  // namespace symtab_check\n";
  return check;
}

// The operations whose assertion failed in the check's messages, as "name
// as signature" each.
std::vector<std::string> failedOperations(const std::string& messages) {
  std::vector<std::string> failed;
  const auto add = [&](const std::string& name, const std::string& signature) {
    // Compilers differ in whether they quote an assertion's text, hence the choice of what may
    // follow the name. Requiring one of these endings keeps a name from matching a longer one that
    // starts with it.
    if (messages.find(kMarker + name + "\"") != std::string::npos ||
        messages.find(kMarker + name + "\n") != std::string::npos ||
        messages.find(kMarker + name + " ") != std::string::npos ||
        endsWith(messages, kMarker + name)) {
      failed.push_back(name + " as " + signature);
    }
  };
  add("SymbolTable", "SymbolTable(int maxBuckets, bool debug)");
  add("~SymbolTable", "a public destructor ~SymbolTable()");
  for (const Operation& op : operations()) {
    add(op.name, op.signature);
  }
  return failed;
}

// ---------------------------------------------------------------------------
// Running the compiler

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    words.push_back(word);
  }
  return words;
}

std::vector<std::string> compilerCommand(const HostBuildOptions& options) {
  std::string compiler = options.compiler;
  // The order is the option, then CXX, then "c++". The result has at least one word, which
  // makePlan needs when it takes compiler[0].
  if (compiler.empty()) {
    const char* cxx = std::getenv("CXX");
    compiler = cxx != nullptr ? cxx : "";
  }
  std::vector<std::string> words = splitWords(compiler);
  if (words.empty()) {
    words.emplace_back("c++");
  }
  return words;
}

// What identifies the compiler beyond its name: the file PATH finds for
// it, with its size and time, so an upgraded compiler builds anew.
std::string compilerIdentity(const std::string& program) {
  std::vector<std::string> candidates;
  if (program.find('/') != std::string::npos) {
    candidates.push_back(program);
  } else if (const char* path = std::getenv("PATH")) {
    std::string folders = path;
    std::size_t start = 0;
    // The comparison is <= so that an empty last entry counts: for "/bin:" start reaches 5, the
    // size, and yields one more, empty folder. An empty PATH entry means the current folder, hence
    // the "." below.
    while (start <= folders.size()) {
      std::size_t end = folders.find(':', start);
      if (end == std::string::npos) {
        end = folders.size();
      }
      const std::string folder = folders.substr(start, end - start);
      candidates.push_back((folder.empty() ? "." : folder) + "/" + program);
      start = end + 1;
    }
  }
  for (const std::string& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) != 0) {
      continue;
    }
    // Links are resolved before the file is measured, so pointing a name such as c++ at another
    // compiler changes the identity although the command stays the same.
    char resolved[PATH_MAX];
    struct stat info {};
    if (::realpath(candidate.c_str(), resolved) != nullptr &&
        ::stat(resolved, &info) == 0) {
      return std::string(resolved) + " " + std::to_string(info.st_size) + " " +
             std::to_string(info.st_mtim.tv_sec) + "." +
             std::to_string(info.st_mtim.tv_nsec);
    }
  }
  // The key then rests on the command's words alone. The build still goes ahead, and a compiler
  // that cannot be run is reported by the step that tries it.
  return "unknown";
}

// One compiler process, from its command to its outcome. A pid that is not positive means that it
// did not start; then startError says why and status has no meaning.
struct Step {
  std::vector<std::string> argv;
  std::string what;     // "compiling X", "linking"
  std::string logPath;  // its messages
  pid_t pid = -1;
  int status = -1;
  std::string startError;
};

void startStep(Step& step) {
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int log = ::open(step.logPath.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A failure is recorded in the step instead of ending the run, so the steps after it still start
  // and stepMessages can report this one.
  if (log < 0) {
    step.startError = std::strerror(errno);
  } else {
    step.pid =
        subprocess::start(step.argv, {devNull, log, log}, step.startError);
  }
  if (devNull >= 0) {
    ::close(devNull);
  }
  if (log >= 0) {
    ::close(log);
  }
}

// The pid is tested first because status is a wait status only for a process that was started and
// waited for.
bool stepSucceeded(const Step& step) {
  return step.pid > 0 && WIFEXITED(step.status) &&
         WEXITSTATUS(step.status) == 0;
}

// The steps run at once; true when all of them succeeded.
bool runSteps(std::vector<Step>& steps) {
  for (Step& step : steps) {
    startStep(step);
  }
  bool all = true;
  // Waits for every started process even after one has failed. Leaving early would let compilers
  // go on writing into the scratch folder while it is being removed, and would leave their logs
  // incomplete.
  for (Step& step : steps) {
    if (step.pid > 0) {
      step.status = subprocess::wait(step.pid);
    }
    all = all && stepSucceeded(step);
  }
  return all;
}

std::string stepMessages(const Step& step) {
  // There may be no log at all in this case, so the reason comes from startError.
  if (step.pid <= 0) {
    return "symtab: cannot run " + displayPath(step.argv[0]) + ": " +
           step.startError + "\n";
  }
  std::string text = subprocess::readBounded(step.logPath, kMessageLimit);
  // An ordinary non-zero exit adds nothing here, since the compiler's own messages explain it. A
  // process killed by a signal may have written none, so its end is spelled out.
  if (!WIFEXITED(step.status)) {
    text += "symtab: " + step.what + " ended by " +
            subprocess::describeStatus(step.status) + "\n";
  }
  return text;
}

std::string folderLine(const std::string& dir, const std::string& what) {
  return "symtab: the table in " + displayPath(dir) +
         " does not build with the suite: " + what + "\n";
}

// The line that names what failed: for TableHost.cpp, the operations whose
// calls do not compile, found by the signature check.
std::string failureLine(const std::string& dir, const Step& failed,
                        const std::vector<std::string>& compiler,
                        const std::string& scratch) {
  std::string what = failed.what + " failed";
  // The signature check can explain only a failure of the host's own source. Errors in the table's
  // files or in other steps speak for themselves through their messages.
  if (failed.what != "compiling TableHost.cpp") {
    return folderLine(dir, what);
  }
  const std::string checkPath = scratch + "/SignatureCheck.cpp";
  if (!writeFile(checkPath, signatureCheck())) {
    return folderLine(dir, what);
  }
  Step check;
  check.argv = compiler;
  // Checking syntax is enough for static assertions and writes no object file. The generated file
  // lies in the scratch folder, so its quoted include of SymbolTable.h is found through -iquote
  // and the table's folder.
  for (const char* flag : {"-std=c++17", "-fsyntax-only", "-iquote"}) {
    check.argv.emplace_back(flag);
  }
  check.argv.insert(check.argv.end(), {dir, "-I", dir, checkPath});
  check.what = "checking the suite's calls";
  check.logPath = scratch + "/check.log";
  std::vector<Step> steps = {check};
  // The result is ignored on purpose: a failing check is the expected case, and what matters is
  // which operations its log names.
  runSteps(steps);
  const std::vector<std::string> ops = failedOperations(
      subprocess::readBounded(steps[0].logPath, kMessageLimit));
  // With no operation named, for instance when the header itself does not compile, the line keeps
  // its general wording.
  if (!ops.empty()) {
    what += ": the suite calls ";
    for (std::size_t i = 0; i < ops.size(); ++i) {
      what += (i == 0 ? "" : "; ") + ops[i];
    }
  }
  return folderLine(dir, what);
}

// ---------------------------------------------------------------------------
// The build

struct Plan {
  std::string dir;                    // absolute
  std::vector<std::string> compiled;  // absolute paths of the .cpp files
  std::vector<std::string> leftOut;   // names of those that define main
  std::string key;
};

// Used for compiling, for linking and for the key. The sanitizer flags are needed at the link too,
// since they bring in the runtime libraries, and a change to this list gives new keys by itself.
std::vector<std::string> commonFlags(bool sanitize) {
  std::vector<std::string> flags = {"-std=c++17", "-O2"};
  if (sanitize) {
    flags.insert(flags.end(),
                 {"-g", "-fsanitize=address,undefined",
                  "-fno-omit-frame-pointer", "-fno-sanitize-recover=all"});
  }
  return flags;
}

void addToKey(Sha256& key, std::string_view part) {
  // The length in front keeps the borders between parts in the hash: "ab" and "c" are hashed as
  // "2:ab1:c", "a" and "bc" as "1:a2:bc". Without it both would give the same key.
  const std::string length = std::to_string(part.size()) + ":";
  key.add(length);
  key.add(part);
}

// Reads the folder's table files into the plan and its key; false, with
// `error`, when one cannot be read.
bool makePlan(const std::string& dir, const std::string& hostSources,
              const std::vector<std::string>& compiler, bool sanitize,
              Plan& plan, std::string& error) {
  plan.dir = dir;
  Sha256 key;
  // The order of the parts is part of the key, so reordering the calls below makes every host
  // already cached unreachable.
  addToKey(key, kCacheVersion);
  for (const std::string& word : compiler) {
    addToKey(key, word);
  }
  addToKey(key, compilerIdentity(compiler[0]));
  for (const std::string& flag : commonFlags(sanitize)) {
    addToKey(key, flag);
  }
  for (const char* name :
       {"TableHost.cpp", "HostProtocol.h", "ChainReader.h", "ChainWalk.h"}) {
    std::string text;
    if (!readFile(hostSources + "/" + name, text)) {
      error = "symtab: cannot read " + displayPath(hostSources + "/" + name);
      return false;
    }
    addToKey(key, text);
  }
  for (const std::string& name : tableFiles(dir)) {
    const std::string path = joinPath(dir, name);
    std::string text;
    if (!readFile(path, text)) {
      error = "symtab: cannot read " + displayPath(path) + ": " +
              std::strerror(errno);
      return false;
    }
    // Name and content are hashed, but not the folder's path, so identical copies in two folders
    // share one host. A file that defines main is hashed as well, although it is not compiled.
    addToKey(key, name);
    addToKey(key, text);
    if (endsWith(name, ".cpp")) {
      if (definesMain(text)) {
        plan.leftOut.push_back(name);
      } else {
        plan.compiled.push_back(path);
      }
    }
  }
  plan.key = key.hex();
  return true;
}

std::string leftOutLine(const Plan& plan) {
  if (plan.leftOut.empty()) {
    return {};
  }
  // For a.cpp and b.cpp this gives "symtab: not compiled, since they define main: a.cpp, b.cpp".
  std::string line = "symtab: not compiled, since ";
  line += plan.leftOut.size() == 1 ? "it defines" : "they define";
  line += " main: ";
  for (std::size_t i = 0; i < plan.leftOut.size(); ++i) {
    line += (i == 0 ? "" : ", ") + displayPath(plan.leftOut[i]);
  }
  return line + "\n";
}

// Compiles and links the plan's host in `scratch`, then moves it to `host`
// (its messages to `host`.log first, so a host in the cache always has
// them). A concurrent build of the same key renames an identical file over
// it, which leaves either one whole.
HostBuildResult compileHost(const Plan& plan, const std::string& hostSources,
                            const std::vector<std::string>& compiler,
                            bool sanitize, const std::string& scratch,
                            const std::string& host) {
  HostBuildResult result;
  result.messages = leftOutLine(plan);
  std::vector<std::string> units = plan.compiled;
  // The host's source goes last. As the first failed step in this order is the one reported,
  // TableHost.cpp is blamed only when the table's own files all compiled.
  units.push_back(hostSources + "/TableHost.cpp");
  std::vector<Step> compiles;
  std::vector<std::string> objects;
  for (std::size_t i = 0; i < units.size(); ++i) {
    Step step;
    step.argv = compiler;
    const std::vector<std::string> flags = commonFlags(sanitize);
    step.argv.insert(step.argv.end(), flags.begin(), flags.end());
    // Objects and logs are named by index, so a table file cannot clash with the host's source.
    // With SymbolTable.cpp alone in the plan, its object is 0.o and that of TableHost.cpp is 1.o.
    const std::string object = scratch + "/" + std::to_string(i) + ".o";
    step.argv.insert(step.argv.end(), {"-iquote", plan.dir, "-I", plan.dir,
                                       "-c", units[i], "-o", object});
    step.what = "compiling " + units[i].substr(units[i].rfind('/') + 1);
    step.logPath = scratch + "/" + std::to_string(i) + ".log";
    compiles.push_back(std::move(step));
    objects.push_back(object);
  }
  const bool compiled = runSteps(compiles);
  std::string compilerMessages;
  // The messages of successful steps are gathered too, so warnings reach the user, in the order of
  // the units and not in the order in which the compilers finished.
  for (const Step& step : compiles) {
    compilerMessages += stepMessages(step);
  }
  if (!compiled) {
    const auto failed =
        std::find_if(compiles.begin(), compiles.end(),
                     [](const Step& step) { return !stepSucceeded(step); });
    // The summary comes first, then the note on files left out, then the compilers' output, so
    // that the cause is at the top however long the output is. Nothing is stored in the cache, so
    // the next call tries again.
    result.messages = failureLine(plan.dir, *failed, compiler, scratch) +
                      result.messages + compilerMessages;
    return result;
  }
  Step link;
  link.argv = compiler;
  const std::vector<std::string> flags = commonFlags(sanitize);
  link.argv.insert(link.argv.end(), flags.begin(), flags.end());
  link.argv.insert(link.argv.end(), objects.begin(), objects.end());
  const std::string linked = scratch + "/symtab-host";
  link.argv.insert(link.argv.end(), {"-o", linked});
  link.what = "linking";
  link.logPath = scratch + "/link.log";
  std::vector<Step> links = {link};
  const bool ok = runSteps(links);
  compilerMessages += stepMessages(links[0]);
  if (!ok) {
    result.messages = folderLine(plan.dir, "linking failed") + result.messages +
                      compilerMessages;
    return result;
  }
  result.messages += compilerMessages;
  const std::string logTemp = scratch + "/messages";
  // The || chain stops at the first failure, so the host is not moved into place unless its
  // messages were. Its presence is what buildHost takes as a hit, which is why it must come last.
  if (!writeFile(logTemp, result.messages) ||
      ::rename(logTemp.c_str(), (host + ".log").c_str()) != 0 ||
      ::rename(linked.c_str(), host.c_str()) != 0) {
    result.messages += "symtab: cannot store the host in the cache " +
                       displayPath(host) + ": " + std::strerror(errno) + "\n";
    return result;
  }
  result.built = true;
  result.hostPath = host;
  return result;
}

// The line for a folder without the table's two files; empty when both are
// there.
std::string missingFilesLine(const std::string& dir) {
  const bool header = isRegularFile(dir + "/SymbolTable.h");
  const bool source = isRegularFile(dir + "/SymbolTable.cpp");
  if (header && source) {
    return {};
  }
  std::string line =
      "symtab: the table folder " + displayPath(dir) + " has no ";
  if (!header && !source) {
    line += "SymbolTable.h and no SymbolTable.cpp";
  } else {
    line += header ? "SymbolTable.cpp" : "SymbolTable.h";
  }
  return line + "\n";
}

// Adds the newline itself, so the line passed in must not end with one.
HostBuildResult failure(std::string line) {
  HostBuildResult result;
  result.messages = std::move(line) + "\n";
  return result;
}

}  // namespace

bool definesMain(std::string_view source) {
  // Tracks the open braces to tell a main at namespace scope from one inside a class or function
  // body. scopes remembers the kind of each open brace so that its closing one undoes the right
  // count; otherScopes is the number that are not namespaces.
  const std::vector<std::string> all = tokens(codeOnly(source));
  // For each open brace, whether it opened a namespace (or an extern "C"
  // block), whose declarations are still at namespace scope.
  std::vector<bool> scopes;
  int otherScopes = 0;
  bool namespaceNext = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& token = all[i];
    if (token == "namespace") {
      namespaceNext = true;
    } else if (token == "{") {
      const bool externBlock =
          i >= 2 && all[i - 2] == "extern" && all[i - 1] == "\"";
      const bool isNamespace = namespaceNext || externBlock ||
                               (i >= 3 && all[i - 3] == "extern" &&
                                all[i - 2] == "\"" && all[i - 1] == "\"");
      scopes.push_back(isNamespace);
      otherScopes += isNamespace ? 0 : 1;
      namespaceNext = false;
    } else if (token == "}") {
      // Directives are blanked but the code of all their branches stays, so braces need not
      // balance. A surplus closing brace is ignored.
      if (!scopes.empty()) {
        otherScopes -= scopes.back() ? 0 : 1;
        scopes.pop_back();
      }
    } else if (token == ";" || token == "=") {
      // Without this reset, "using namespace std;" would make the next brace, perhaps that of a
      // class, count as a namespace.
      namespaceNext = false;  // a namespace alias, or none
    } else if (token == "main" && otherScopes == 0 &&
               mainDefinitionAt(all, i)) {
      return true;
    }
  }
  return false;
}

std::string absolutePath(const std::string& path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    char here[PATH_MAX];
    const std::string base =
        ::getcwd(here, sizeof here) != nullptr ? here : ".";
    whole = base + "/" + whole;
  }
  std::string out;
  std::size_t start = 0;
  while (start < whole.size()) {
    std::size_t end = whole.find('/', start);
    if (end == std::string::npos) {
      end = whole.size();
    }
    const std::string part = whole.substr(start, end - start);
    // Empty and "." parts are dropped, so "/a//./b/" becomes "/a/b". A ".." stays as it is:
    // removing it together with the part before it could lead elsewhere when that part is a
    // symbolic link.
    if (!part.empty() && part != ".") {
      out += "/" + part;
    }
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

std::string displayPath(std::string_view path) {
  std::string out;
  for (const char c : path) {
    // The conversion to unsigned keeps bytes from 0x80 up out of the control range on platforms
    // where char is signed, so UTF-8 names pass through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      // Four characters and the terminator: byte 0x1b becomes \x1b as visible text, so a file name
      // cannot send control sequences to a terminal.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string defaultCacheDir(std::string& error) {
  // XDG: a relative XDG_CACHE_HOME is to be ignored.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    return absolutePath(std::string(xdg) + "/symtab");
  }
  const char* home = std::getenv("HOME");
  std::string homeDir = home != nullptr ? home : "";
  // HOME is held to the same rule as the XDG variable: unless it is absolute, the user database is
  // asked. An empty return value tells the caller that error is set.
  if (homeDir.empty() || homeDir[0] != '/') {
    const passwd* user = ::getpwuid(::getuid());
    homeDir = user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
  }
  if (homeDir.empty() || homeDir[0] != '/') {
    error = "symtab: no cache folder: set XDG_CACHE_HOME or HOME";
    return {};
  }
  return absolutePath(homeDir + "/.cache/symtab");
}

std::string findHostSources(std::string& error) {
  std::vector<std::string> tried;
  char exe[PATH_MAX];
  // readlink does not terminate what it writes, so the string is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length > 0) {
    std::string program(exe, static_cast<std::size_t>(length));
    // For a program /opt/bin/x and the default folder this gives /opt/bin/../share/symtab/host.
    // absolutePath keeps the "..", and the system resolves it when the files are opened.
    const std::string installed =
        program.substr(0, program.rfind('/')) + "/" + SYMTAB_HOST_INSTALL_DIR;
    tried.push_back(installed);
  }
  if (SYMTAB_HOST_SOURCE_DIR[0] != '\0') {
    tried.emplace_back(SYMTAB_HOST_SOURCE_DIR);
  }
  // The installed folder was added first and so wins when both hold the source.
  for (const std::string& folder : tried) {
    if (isRegularFile(folder + "/TableHost.cpp")) {
      return absolutePath(folder);
    }
  }
  error = "symtab-grade: cannot find the table host's sources (TableHost.cpp)";
  for (std::size_t i = 0; i < tried.size(); ++i) {
    error += (i == 0 ? " in " : " or ") + displayPath(tried[i]);
  }
  return {};
}

HostBuildResult buildHost(const HostBuildOptions& options) {
  const std::string dir = absolutePath(options.tableDir);
  if (std::string line = missingFilesLine(dir); !line.empty()) {
    // missingFilesLine already ends its text with a newline, so failure(), which adds one, is not
    // used here.
    HostBuildResult result;
    result.messages = line;
    return result;
  }
  std::string error;
  const std::string hostSources = options.hostSourceDir.empty()
                                      ? findHostSources(error)
                                      : absolutePath(options.hostSourceDir);
  if (hostSources.empty()) {
    return failure(error);
  }
  const std::string cache = options.cacheDir.empty()
                                ? defaultCacheDir(error)
                                : absolutePath(options.cacheDir);
  if (cache.empty()) {
    return failure(error);
  }
  const std::vector<std::string> compiler = compilerCommand(options);
  Plan plan;
  // Runs before the cache is consulted, because the key has to be known first. Even a hit
  // therefore reads and hashes all the sources.
  if (!makePlan(dir, hostSources, compiler, options.sanitize, plan, error)) {
    return failure(error);
  }
  const std::string hosts = cache + "/hosts";
  if (!makeFolders(hosts, error)) {
    return failure("symtab: no cache for table hosts: " + error);
  }
  const std::string host = hosts + "/" + plan.key;
  // Hosts get here only by a rename after a successful link, so existing and being executable is
  // enough to count as a hit.
  if (isRegularFile(host) && ::access(host.c_str(), X_OK) == 0) {
    HostBuildResult result;
    result.built = true;
    result.fromCache = true;
    result.hostPath = host;
    // The limit covers the whole saved log here, whereas a fresh build applies it to each step, so
    // a hit can show less than the build that made the host.
    result.messages = subprocess::readBounded(host + ".log", kMessageLimit);
    return result;
  }
  // Made inside the hosts folder so that the final renames stay within one file system, where they
  // replace a file in one step. The object lives until this function returns, after compileHost
  // has read the logs it needs.
  const ScratchFolder scratch(hosts);
  if (scratch.path.empty()) {
    return failure("symtab: cannot make a build folder in " +
                   displayPath(hosts) + ": " + std::strerror(errno));
  }
  return compileHost(plan, hostSources, compiler, options.sanitize,
                     scratch.path, host);
}
