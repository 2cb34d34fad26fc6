#include "build/HostBuild.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

#include "build/BuildBox.h"
#include "sys/Io.h"
#include "sys/Sha256.h"
#include "sys/Spawn.h"

#ifndef SYMTAB_HOST_SOURCE_DIR
#define SYMTAB_HOST_SOURCE_DIR ""
#endif
#ifndef SYMTAB_HOST_INSTALL_DIR
#define SYMTAB_HOST_INSTALL_DIR "../share/symtab/host"
#endif

namespace {

// Compiler messages kept per compile: a template error can run to
// megabytes, and the report needs its beginning.
constexpr std::size_t kMessageLimit = std::size_t{256} * 1024;

// Raised when the flags, the cache's layout or the check file change, so
// that no host built before is taken for one built now.
constexpr const char* kCacheVersion = "symtab host cache 2";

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
  file.close();
  return static_cast<bool>(file);
}

// mkdir -p, each new folder private to the user.
bool makeFolders(const std::string& path, std::string& error) {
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
  if (!isFolder(path)) {
    error = displayPath(path) + " is not a folder";
    return false;
  }
  return true;
}

// Removes `path` and, for a folder, all it holds, following no link.
void removeTree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return;
  }
  if (S_ISDIR(info.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      std::vector<std::string> names;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
          names.push_back(name);
        }
      }
      ::closedir(dir);
      for (const std::string& name : names) {
        removeTree(joinPath(path, name));
      }
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// A regular file itself, not a link to one.
bool isPlainFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A folder made for one build, build-PID-XXXXXX, with tree/ for the copies
// of the table's folder and of the shared ones, each under its own base
// name, so that "../NAME/" still reaches a shared sibling without a box, and
// out/ (and out/tmp/) for what the compiler writes;
// removed with what it holds when the build is over. Only this build writes
// into it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& parent) {
    std::string pattern =
        parent + "/build-" + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      return;
    }
    const std::string made = pattern;
    for (const char* sub : {"/tree", "/out", "/out/tmp"}) {
      if (::mkdir((made + sub).c_str(), 0700) != 0) {
        removeTree(made);
        return;
      }
    }
    path = made;
  }
  ~ScratchFolder() {
    if (!path.empty()) {
      removeTree(path);
    }
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string path;  // empty when it could not be made
};

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         text.substr(text.size() - end.size()) == end;
}

// ---------------------------------------------------------------------------
// Finding main: comments, literals and preprocessor lines blanked out, then
// the tokens scanned with the braces that enclose them.

// `source` with line splices removed, comments and preprocessor lines turned
// into blanks, and string and character literals emptied ("" and '').
std::string codeOnly(std::string_view source) {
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
      if (open == std::string::npos) {
        break;
      }
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = text.find(close, open + 1);
      i = end == std::string::npos ? text.size() : end + close.size();
      out += "\"\"";
    } else if (c == '"' || c == '\'') {
      // A digit separator (1'000) is no character literal.
      if (c == '\'' && i > 0 &&
          std::isxdigit(static_cast<unsigned char>(text[i - 1])) != 0) {
        ++i;
        continue;
      }
      ++i;
      while (i < text.size() && text[i] != c && text[i] != '\n') {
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
  if (at == 0 || (all[at - 1] != "int" && all[at - 1] != "auto") ||
      at + 1 >= all.size() || all[at + 1] != "(") {
    return false;
  }
  int depth = 0;
  std::size_t i = at + 1;
  for (; i < all.size(); ++i) {
    depth += all[i] == "(" ? 1 : all[i] == ")" ? -1 : 0;
    if (depth == 0) {
      break;
    }
  }
  if (i + 1 >= all.size()) {
    return false;
  }
  const std::string& next = all[i + 1];
  return next == "{" || next == "try" || next == "->" || next == "noexcept";
}

// ---------------------------------------------------------------------------
// The operations the host calls, and a check that tells, for each, how a
// table's declaration differs from the call (see TableHost.cpp: the table is
// reached through a SymbolTable*, and through a const SymbolTable& for the
// operations the interface declares const, as the suite calls them; keys are
// const std::string lvalues, values const std::int32_t lvalues).

struct Operation {
  const char* name;
  // The signature as the suite's interface declares it.
  const char* signature;
  // The host's arguments, in the check's words (see checkWords).
  const char* arguments;
  // What the host makes of the result: "bool", "int", "float" or "any".
  const char* result;
  // The arguments of the near miss the check names, or null: a key taken
  // by non-const reference, a table by reference.
  const char* nearMiss;
  // What the near miss is, for the message.
  const char* nearMissText;
};

constexpr const char* kKeyByReference =
    "takes its key by non-const reference, to which the suite's const "
    "std::string cannot bind";

bool isConst(const Operation& op) { return endsWith(op.signature, " const"); }

const std::vector<Operation>& operations() {
  static const std::vector<Operation> all = {
      {"insertKeyVal", "bool insertKeyVal(std::string key, int value)",
       "(KEY, VALUE)", "bool", "(MKEY, VALUE)", kKeyByReference},
      {"deleteKey", "bool deleteKey(std::string key)", "(KEY)", "bool",
       "(MKEY)", kKeyByReference},
      {"getValue", "int getValue(std::string key) const", "(KEY)", "int",
       "(MKEY)", kKeyByReference},
      {"containsKey", "bool containsKey(std::string key) const", "(KEY)",
       "bool", "(MKEY)", kKeyByReference},
      {"getSize", "int getSize() const", "()", "int", nullptr, nullptr},
      {"isEmpty", "bool isEmpty() const", "()", "bool", nullptr, nullptr},
      {"loadFactor", "float loadFactor() const", "()", "float", nullptr,
       nullptr},
      {"printMe", "void printMe() const", "()", "any", nullptr, nullptr},
      {"testLinks", "bool testLinks() const", "()", "bool", nullptr, nullptr},
      {"rehashIntoNew", "void rehashIntoNew(SymbolTable* other)", "(OTHER)",
       "any", "(OTHERREF)",
       "takes a reference, where the suite passes a pointer to the other "
       "table"},
  };
  return all;
}

// How a declaration differs from the host's call, in the order the check
// tells them apart: the first that holds is the one reported.
enum class Mismatch {
  kMissing = 1,  // no member of that name
  kNotConst,     // callable on a table, not on a const one
  kNearMiss,     // callable with the operation's near miss
  kParameters,   // not callable with the host's arguments
  kResult,       // callable, but the result is of no use to the host
};

constexpr Mismatch kMismatches[] = {Mismatch::kMissing, Mismatch::kNotConst,
                                    Mismatch::kNearMiss, Mismatch::kParameters,
                                    Mismatch::kResult};

const char* mismatchWord(Mismatch mismatch) {
  switch (mismatch) {
    case Mismatch::kMissing:
      return "missing";
    case Mismatch::kNotConst:
      return "not-const";
    case Mismatch::kNearMiss:
      return "near-miss";
    case Mismatch::kParameters:
      return "parameters";
    case Mismatch::kResult:
      return "result";
  }
  return "";
}

// The result type of a signature: its words before the name.
std::string resultType(const Operation& op) {
  const std::string_view signature = op.signature;
  return std::string(signature.substr(0, signature.find(op.name) - 1));
}

std::string lowerCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// A word of the header's that differs from `name` in case alone, as a
// misspelt loadfactor does; empty when there is none.
std::string sameButCase(const std::vector<std::string>& header,
                        const std::string& name) {
  const std::string lower = lowerCase(name);
  for (const std::string& word : header) {
    if (word != name && lowerCase(word) == lower) {
      return word;
    }
  }
  return {};
}

// `header` is the words of the table's SymbolTable.h.
std::string mismatchMessage(const Operation& op, Mismatch mismatch,
                            const std::vector<std::string>& header) {
  const std::string name = op.name;
  const std::string calls =
      std::string("the suite calls it as ") + op.signature;
  switch (mismatch) {
    case Mismatch::kMissing: {
      const std::string near = sameButCase(header, name);
      return "SymbolTable has no " + name + ": the suite calls " + name +
             " as " + op.signature +
             (near.empty() ? "" : " (SymbolTable.h has " + near + ")");
    }
    case Mismatch::kNotConst:
      return name + " is not const; the suite calls it on a const table as " +
             op.signature;
    case Mismatch::kNearMiss:
      return name + " " + op.nearMissText + "; " + calls;
    case Mismatch::kParameters:
      return name +
             " does not take the suite's arguments (or is not public); " +
             calls;
    case Mismatch::kResult:
      return name + " does not return " + resultType(op) + "; " + calls;
  }
  return {};
}

std::string replaceAll(std::string text, std::string_view from,
                       std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The check's words for the host's arguments, T being the table.
std::string checkWords(std::string text) {
  text = replaceAll(text, "MKEY", "std::declval<std::string&>()");
  text = replaceAll(text, "KEY", "std::declval<const std::string&>()");
  text = replaceAll(text, "VALUE", "std::declval<const std::int32_t&>()");
  text = replaceAll(text, "OTHERREF", "std::declval<T&>()");
  return replaceAll(text, "OTHER", "std::declval<T*>()");
}

constexpr const char* kMarker = "symtab-operation ";

// `struct NAME<T>`, true when `expression` is well-formed.
std::string detector(const std::string& name, const std::string& expression) {
  return "template <class T, class = void> struct " + name +
         " : std::false_type {};\ntemplate <class T> struct " + name +
         "<T, std::void_t<" + expression + ">> : std::true_type {};\n";
}

// `struct NAME<T>`, true when T has a member `member` of any kind or access:
// a class derived from T and from one with that member finds it ambiguous.
std::string memberDetector(const std::string& name, const std::string& member) {
  return "struct " + name + "Base { int " + member +
         "; };\ntemplate <class T> struct " + name + "Both : T, " + name +
         "Base {};\ntemplate <class T, class = void> struct " + name +
         " : std::true_type {};\ntemplate <class T> struct " + name +
         "<T, std::void_t<decltype(&" + name + "Both<T>::" + member +
         ")>> : std::false_type {};\n";
}

std::string failingAssert(const std::string& condition,
                          const std::string& marker) {
  return "static_assert(" + condition + ", \"" + kMarker + marker + "\");\n";
}

// The host's call of `op` as an expression on `table`.
std::string callOf(const Operation& op, const char* table,
                   const char* arguments) {
  return std::string(table) + "." + op.name + checkWords(arguments);
}

std::string resultCheck(const Operation& op, const std::string& call) {
  const std::string result = op.result;
  if (result == "bool") {
    return "decltype(static_cast<bool>(" + call + "))";
  }
  if (result == "any") {
    return "decltype(" + call + ")";
  }
  return "std::enable_if_t<std::is_convertible<decltype(" + call + "), " +
         (result == "int" ? "std::int32_t" : "float") + ">::value>";
}

// For operation number `n`: the detectors, the mismatch they make, and one
// assertion per mismatch, which fails, naming it, when it is the one.
std::string operationCheck(const Operation& op, int n) {
  const std::string id = std::to_string(n);
  const char* table = "std::declval<T&>()";
  const char* host = isConst(op) ? "std::declval<const T&>()" : table;
  std::string check = memberDetector("Named" + id, op.name);
  check += detector("Calls" + id,
                    "decltype(" + callOf(op, table, op.arguments) + ")");
  check += detector("HostCalls" + id,
                    "decltype(" + callOf(op, host, op.arguments) + ")");
  check +=
      detector("Uses" + id, resultCheck(op, callOf(op, host, op.arguments)));
  check += op.nearMiss != nullptr
               ? detector("NearMiss" + id,
                          "decltype(" + callOf(op, table, op.nearMiss) + ")")
               : "template <class T> struct NearMiss" + id +
                     " : std::false_type {};\n";
  check += "template <class T> constexpr int mismatch" + id + " = !Named" + id +
           "<T>::value ? 1 : HostCalls" + id + "<T>::value ? (Uses" + id +
           "<T>::value ? 0 : 5) : Calls" + id + "<T>::value ? 2 : NearMiss" +
           id + "<T>::value ? 3 : 4;\n";
  for (const Mismatch mismatch : kMismatches) {
    const int number = static_cast<int>(mismatch);
    check += failingAssert(
        "mismatch" + id + "<SymbolTable> != " + std::to_string(number),
        std::string(op.name) + " " + mismatchWord(mismatch));
  }
  return check;
}

// What the grader reads besides the operations: Node's fields, and the
// table's own by name (their access is the table's business).
struct Field {
  const char* marker;
  const char* check;
  const char* message;
};

const std::vector<Field>& fields() {
  static const std::vector<Field> all = {
      {"SymbolTable no-debug",
       "std::is_constructible<SymbolTable, int, bool>::value || "
       "!std::is_constructible<SymbolTable, int>::value",
       "the constructor takes no debug flag; the suite builds a table as "
       "SymbolTable(int maxBuckets, bool debug)"},
      {"SymbolTable constructor",
       "std::is_constructible<SymbolTable, int, bool>::value || "
       "std::is_constructible<SymbolTable, int>::value",
       "SymbolTable has no public constructor the suite can call as "
       "SymbolTable(int maxBuckets, bool debug)"},
      {"~SymbolTable", "std::is_destructible<SymbolTable>::value",
       "the suite destroys its tables: SymbolTable needs a public destructor "
       "~SymbolTable()"},
      {"Node key", "NodeKey<Node>::value",
       "Node has no public std::string key; the grader reads Node's key, "
       "value, next and prev"},
      {"Node value", "NodeValue<Node>::value",
       "Node has no public int value; the grader reads Node's key, value, "
       "next and prev"},
      {"Node next", "NodeNext<Node>::value",
       "Node has no public Node* next; the grader reads Node's key, value, "
       "next and prev"},
      {"Node prev", "NodePrev<Node>::value",
       "Node has no public Node* prev; the grader reads Node's key, value, "
       "next and prev"},
      {"SymbolTable hashTable", "HasHashTable<SymbolTable>::value",
       "SymbolTable has no member hashTable; the grader walks the chains "
       "from Node** hashTable, of maxBuckets heads"},
      {"SymbolTable maxBuckets", "HasMaxBuckets<SymbolTable>::value",
       "SymbolTable has no member maxBuckets; the grader walks the chains "
       "from Node** hashTable, of maxBuckets heads"},
  };
  return all;
}

// A file that includes the table's header and asserts that each of the
// host's calls compiles and each field it reads is there; a failed
// assertion names what differs after kMarker. The constructor and the
// destructor come first, as the suite needs them before anything else.
std::string signatureCheck() {
  std::string check =
      "#include <cstdint>\n#include <string>\n#include <type_traits>\n"
      "#include <utility>\n#include \"SymbolTable.h\"\n"
      "namespace symtab_check {\n";
  // Node's fields through a template, so that one missing or private is
  // an assertion that fails, not an error of the check's own.
  check += detector("NodeKey",
                    "std::enable_if_t<std::is_convertible<decltype(std::"
                    "declval<T&>().key), std::string>::value>");
  check += detector("NodeValue",
                    "std::enable_if_t<std::is_convertible<decltype(std::"
                    "declval<T&>().value), std::int32_t>::value>");
  check += detector("NodeNext",
                    "std::enable_if_t<std::is_same<decltype(std::declval<T&>()"
                    ".next), T*>::value>");
  check += detector("NodePrev",
                    "std::enable_if_t<std::is_same<decltype(std::declval<T&>()"
                    ".prev), T*>::value>");
  check += memberDetector("HasHashTable", "hashTable");
  check += memberDetector("HasMaxBuckets", "maxBuckets");
  const std::vector<Field>& all = fields();
  for (std::size_t i = 0; i < 3; ++i) {
    check += failingAssert(all[i].check, all[i].marker);
  }
  int n = 0;
  for (const Operation& op : operations()) {
    check += operationCheck(op, ++n);
  }
  for (std::size_t i = 3; i < all.size(); ++i) {
    check += failingAssert(all[i].check, all[i].marker);
  }
  check += "}  // namespace symtab_check\n";
  return check;
}

bool namesMarker(const std::string& messages, const std::string& marker) {
  const std::string named = kMarker + marker;
  return messages.find(named + "\"") != std::string::npos ||
         messages.find(named + "\n") != std::string::npos ||
         messages.find(named + " ") != std::string::npos ||
         messages.find(named + "'") != std::string::npos ||
         endsWith(messages, named);
}

// What differs, one message for each assertion that failed in the check's
// messages, in the check's order; `header` is the table's SymbolTable.h.
std::vector<std::string> failedOperations(const std::string& messages,
                                          const std::string& header) {
  const std::vector<std::string> words = tokens(codeOnly(header));
  std::vector<std::string> failed;
  const std::vector<Field>& all = fields();
  for (std::size_t i = 0; i < 3; ++i) {
    if (namesMarker(messages, all[i].marker)) {
      failed.emplace_back(all[i].message);
    }
  }
  for (const Operation& op : operations()) {
    for (const Mismatch mismatch : kMismatches) {
      if (namesMarker(messages,
                      std::string(op.name) + " " + mismatchWord(mismatch))) {
        failed.push_back(mismatchMessage(op, mismatch, words));
      }
    }
  }
  for (std::size_t i = 3; i < all.size(); ++i) {
    if (namesMarker(messages, all[i].marker)) {
      failed.emplace_back(all[i].message);
    }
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
    char resolved[PATH_MAX];
    struct stat info {};
    if (::realpath(candidate.c_str(), resolved) != nullptr &&
        ::stat(resolved, &info) == 0) {
      return std::string(resolved) + " " + std::to_string(info.st_size) + " " +
             std::to_string(info.st_mtim.tv_sec) + "." +
             std::to_string(info.st_mtim.tv_nsec);
    }
  }
  return "unknown";
}

std::string stepMessages(const BuildStep& step) {
  if (!step.started) {
    return "symtab: cannot run " + displayPath(step.argv[0]) + ": " +
           step.startError + "\n";
  }
  std::string text = step.messages;
  if (!WIFEXITED(step.status)) {
    text += "symtab: " + step.what + " ended by " +
            sys::describeWaitStatus(step.status) + "\n";
  }
  return text;
}

bool stepSucceeded(const BuildStep& step) {
  return step.started && WIFEXITED(step.status) &&
         WEXITSTATUS(step.status) == 0;
}

std::string folderLine(const std::string& dir, const std::string& what) {
  return "symtab: the table in " + displayPath(dir) +
         " does not build with the suite: " + what + "\n";
}

// ---------------------------------------------------------------------------
// The build

struct Plan {
  std::string dir;                    // absolute
  std::vector<std::string> compiled;  // the .cpp files' paths in the box
  std::vector<std::string> leftOut;   // names of those that define main
  std::string notes;                  // the entries not copied
  std::string key;
};

// What a build runs in, and with what.
struct Build {
  BuildBox box;
  std::vector<std::string> compiler;
  BuildLimits limits;
  bool sanitize = false;
};

// The line that names what failed: for TableHost.cpp, the operations whose
// calls do not compile, found by the signature check.
std::string failureLine(const Plan& plan, const BuildStep& failed,
                        const Build& build) {
  std::string what = failed.what + " failed";
  if (failed.what != "compiling TableHost.cpp") {
    return folderLine(plan.dir, what);
  }
  const std::string checkPath = build.box.outDir + "/SignatureCheck.cpp";
  if (!writeFile(checkPath, signatureCheck())) {
    return folderLine(plan.dir, what);
  }
  std::vector<BuildStep> check(1);
  check[0].argv = build.compiler;
  for (const char* flag : {"-std=c++17", "-fsyntax-only", "-iquote"}) {
    check[0].argv.emplace_back(flag);
  }
  check[0].argv.insert(check[0].argv.end(), {build.box.sourceDir, "-I",
                                             build.box.sourceDir, checkPath});
  check[0].what = "checking the suite's calls";
  runBuildSteps(check, build.box, build.limits);
  // The header is read from the build's own copy, never from the folder.
  std::string header;
  readFile(build.box.copyDir + "/SymbolTable.h", header);
  const std::vector<std::string> differences =
      failedOperations(check[0].messages, header);
  if (differences.empty()) {
    return folderLine(plan.dir, what);
  }
  // The first difference on the folder's line, each other on a line of
  // its own.
  std::string lines = folderLine(plan.dir, what + ": " + differences[0]);
  for (std::size_t i = 1; i < differences.size(); ++i) {
    lines += "symtab: also, " + differences[i] + "\n";
  }
  return lines;
}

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
  const std::string length = std::to_string(part.size()) + ":";
  key.add(length);
  key.add(part);
}

// The plan and its key from the folder's copy: every file copied, by name
// and contents, whatever its name, since an #include can name any of them.
bool makePlan(const FolderCopy& copy, const std::vector<FolderCopy>& shares,
              const std::vector<std::string>& shareDirs,
              const std::string& hostSources, const Build& build, Plan& plan,
              std::string& error) {
  Sha256 key;
  addToKey(key, kCacheVersion);
  for (const std::string& word : build.compiler) {
    addToKey(key, word);
  }
  addToKey(key, compilerIdentity(build.compiler[0]));
  for (const std::string& flag : commonFlags(build.sanitize)) {
    addToKey(key, flag);
  }
  // An unconfined build may have read what a confined one cannot.
  addToKey(key, build.box.confined ? "confined" : "unconfined");
  for (const char* name :
       {"TableHost.cpp", "HostProtocol.h", "ChainReader.h", "ChainWalk.h"}) {
    std::string text;
    if (!readFile(hostSources + "/" + name, text)) {
      error = "symtab: cannot read " + displayPath(hostSources + "/" + name);
      return false;
    }
    addToKey(key, text);
  }
  for (std::size_t i = 0; i < copy.names.size(); ++i) {
    const std::string& name = copy.names[i];
    addToKey(key, name);
    addToKey(key, copy.contents[i]);
    if (endsWith(name, ".cpp")) {
      if (definesMain(copy.contents[i])) {
        plan.leftOut.push_back(name);
      } else {
        plan.compiled.push_back(joinPath(build.box.sourceDir, name));
      }
    }
  }
  for (std::size_t i = 0; i < shares.size(); ++i) {
    addToKey(key, shareDirs[i]);
    for (std::size_t j = 0; j < shares[i].names.size(); ++j) {
      addToKey(key, shares[i].names[j]);
      addToKey(key, shares[i].contents[j]);
    }
  }
  plan.notes = copy.notes;
  plan.key = key.hex();
  return true;
}

std::string leftOutLine(const Plan& plan) {
  if (plan.leftOut.empty()) {
    return {};
  }
  std::string line = "symtab: not compiled, since ";
  line += plan.leftOut.size() == 1 ? "it defines" : "they define";
  line += " main: ";
  for (std::size_t i = 0; i < plan.leftOut.size(); ++i) {
    line += (i == 0 ? "" : ", ") + displayPath(plan.leftOut[i]);
  }
  return line + "\n";
}

// The result of a build ended by a limit or a signal: its line, then what
// the compilers said.
HostBuildResult endedEarly(const Plan& plan, BuildEnding ending,
                           const Build& build, const std::string& said) {
  HostBuildResult result;
  result.sandboxed = build.box.confined;
  result.messages =
      folderLine(plan.dir, buildEndingText(ending, build.limits)) + plan.notes +
      leftOutLine(plan) + said;
  return result;
}

// Compiles and links the plan's host in the box; the host is `linked` in
// the box's output folder when `result.built`.
HostBuildResult compileHost(const Plan& plan, const std::string& hostSources,
                            const Build& build, const std::string& linked) {
  HostBuildResult result;
  result.sandboxed = build.box.confined;
  result.messages = plan.notes + leftOutLine(plan);
  std::vector<std::string> units = plan.compiled;
  units.push_back(hostSources + "/TableHost.cpp");
  std::vector<BuildStep> compiles;
  std::vector<std::string> objects;
  const std::vector<std::string> flags = commonFlags(build.sanitize);
  for (std::size_t i = 0; i < units.size(); ++i) {
    BuildStep step;
    step.argv = build.compiler;
    step.argv.insert(step.argv.end(), flags.begin(), flags.end());
    const std::string object =
        build.box.outDir + "/" + std::to_string(i) + ".o";
    step.argv.insert(step.argv.end(),
                     {"-iquote", build.box.sourceDir, "-I", build.box.sourceDir,
                      "-c", units[i], "-o", object});
    step.what = "compiling " + units[i].substr(units[i].rfind('/') + 1);
    compiles.push_back(std::move(step));
    objects.push_back(object);
  }
  const BuildEnding ending = runBuildSteps(compiles, build.box, build.limits);
  std::string compilerMessages;
  for (const BuildStep& step : compiles) {
    compilerMessages += step.started || !step.startError.empty()
                            ? stepMessages(step)
                            : std::string();
  }
  if (ending != BuildEnding::kFinished) {
    return endedEarly(plan, ending, build, compilerMessages);
  }
  const auto failed =
      std::find_if(compiles.begin(), compiles.end(),
                   [](const BuildStep& step) { return !stepSucceeded(step); });
  if (failed != compiles.end()) {
    result.messages =
        failureLine(plan, *failed, build) + result.messages + compilerMessages;
    return result;
  }
  std::vector<BuildStep> link(1);
  link[0].argv = build.compiler;
  link[0].argv.insert(link[0].argv.end(), flags.begin(), flags.end());
  link[0].argv.insert(link[0].argv.end(), objects.begin(), objects.end());
  link[0].argv.insert(link[0].argv.end(), {"-o", linked});
  link[0].what = "linking";
  const BuildEnding linkEnding = runBuildSteps(link, build.box, build.limits);
  compilerMessages += stepMessages(link[0]);
  if (linkEnding != BuildEnding::kFinished) {
    return endedEarly(plan, linkEnding, build, compilerMessages);
  }
  if (!stepSucceeded(link[0])) {
    result.messages = folderLine(plan.dir, "linking failed") + result.messages +
                      compilerMessages;
    return result;
  }
  result.messages += compilerMessages;
  result.built = true;
  return result;
}

// ---------------------------------------------------------------------------
// The cache

// SHA-256 of what `fd` holds from its start; empty when it cannot be read.
std::string digestOf(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return {};
  }
  Sha256 digest;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return {};
    }
    if (n == 0) {
      break;
    }
    digest.add(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  return digest.hex();
}

std::string digestOfFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return {};
  }
  std::string digest = digestOf(fd);
  ::close(fd);
  return digest;
}

// Copies the regular file `from` to the new file `to`; true when all of it
// was copied.
bool copyInto(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n == 0;
    }
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w =
          ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) {
        continue;
      }
      if (w <= 0) {
        return false;
      }
      done += w;
    }
  }
}

// Removes the stale folders that a grader ended by SIGKILL left in
// `parent`: those named PREFIX-PID-... whose process is gone.
void removeStale(const std::string& parent, const std::string& prefix) {
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) {
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) {
      continue;
    }
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      stale.push_back(joinPath(parent, name));
    }
  }
  ::closedir(dir);
  for (const std::string& path : stale) {
    removeTree(path);
  }
}

}  // namespace

// A host that runs is never the file in the cache: a host without a sandbox
// runs with the teacher's rights and can rewrite any cached host, and the
// launcher opens its host by path for every test (and, in its sandbox,
// binds it by path), so no descriptor checked here could be handed to it.
// So the cached file is copied into a fresh file in a folder of this
// process's own (0700, under the cache's runs/), and that copy, read back
// through its own descriptor, is what the digest is checked on. Sandboxed
// hosts see neither the cache nor that folder; unsandboxed ones can reach
// anything the teacher can (README: what is contained).
class PrivateHost {
 public:
  PrivateHost(std::string _folder, std::string _path)
      : folder(std::move(_folder)), path(std::move(_path)) {}
  ~PrivateHost() { removeTree(folder); }
  PrivateHost(const PrivateHost&) = delete;
  PrivateHost& operator=(const PrivateHost&) = delete;

  const std::string folder;
  const std::string path;
};

namespace {

// A private copy of the host `from` whose digest is `digest`; null, with
// `error`, when it cannot be made or its digest differs.
std::shared_ptr<const PrivateHost> privateCopy(const std::string& from,
                                               const std::string& digest,
                                               const std::string& runs,
                                               std::string& error) {
  std::string pattern = runs + "/" + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a folder in " + displayPath(runs) + ": " +
            std::strerror(errno);
    return nullptr;
  }
  auto copy =
      std::make_shared<const PrivateHost>(pattern, pattern + "/symtab-host");
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const int out =
      ::open(copy->path.c_str(),
             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  const bool copied = in >= 0 && out >= 0 && copyInto(in, out);
  const std::string got = copied ? digestOf(out) : std::string();
  const bool closed = out >= 0 && ::close(out) == 0 && copied;
  if (in >= 0) {
    ::close(in);
  }
  if (!closed) {
    error = "cannot copy " + displayPath(from) + ": " + std::strerror(errno);
    return nullptr;
  }
  if (got != digest) {
    error = "differs from the digest recorded when it was built";
    return nullptr;
  }
  return copy;
}

// The digest recorded for the cached host at `host`; empty when none is.
std::string recordedDigest(const std::string& host) {
  std::string text;
  if (!readFile(host + ".sha256", text) || text.size() < 64) {
    return {};
  }
  return text.substr(0, 64);
}

// Moves the built host and its messages into the cache as `host`, its
// digest recorded beside it, each file renamed into place whole (a
// concurrent build of the same key renames an identical one over it).
bool storeHost(const std::string& linked, const std::string& messages,
               const std::string& digest, const std::string& outDir,
               const std::string& host) {
  const std::string logTemp = outDir + "/messages";
  const std::string digestTemp = outDir + "/digest";
  return writeFile(logTemp, messages) && writeFile(digestTemp, digest + "\n") &&
         ::rename(logTemp.c_str(), (host + ".log").c_str()) == 0 &&
         ::rename(digestTemp.c_str(), (host + ".sha256").c_str()) == 0 &&
         ::rename(linked.c_str(), host.c_str()) == 0;
}

// The line for a folder without the table's two files as regular files;
// empty when both are there. A link or other entry in their place is named.
std::string missingFilesLine(const std::string& dir) {
  const bool header = isPlainFile(dir + "/SymbolTable.h");
  const bool source = isPlainFile(dir + "/SymbolTable.cpp");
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
  line += "\n";
  for (const char* name : {"SymbolTable.h", "SymbolTable.cpp"}) {
    struct stat info {};
    if (::lstat(joinPath(dir, name).c_str(), &info) == 0 &&
        !S_ISREG(info.st_mode)) {
      line +=
          std::string("symtab: not copied for the build, ") +
          (S_ISLNK(info.st_mode) ? "a symbolic link" : "not a regular file") +
          ": " + name + "\n";
    }
  }
  return line;
}

// A new folder in `scratch`/tree named as `dir` is (or, when that name is
// taken, with a number added), for the copy of `dir`.
std::string copyPlace(const std::string& scratch, const std::string& dir,
                      std::vector<std::string>& taken) {
  std::string base = dir.substr(dir.rfind('/') + 1);
  if (base.empty()) {
    base = "root";
  }
  std::string name = base;
  for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end();
       ++n) {
    name = base + "-" + std::to_string(n);
  }
  taken.push_back(name);
  std::string place = scratch + "/tree/" + name;
  ::mkdir(place.c_str(), 0700);
  return place;
}

HostBuildResult failure(std::string line) {
  HostBuildResult result;
  result.messages = std::move(line) + "\n";
  return result;
}

// Where the build runs: in the box unless `sandbox` is off or, on auto,
// bubblewrap cannot start; false, with `error`, for on and no box.
bool chooseBox(SandboxMode sandbox, BuildBox& box, std::string& note,
               std::string& error) {
  if (sandbox == SandboxMode::kOff) {
    note = "symtab: the build ran unconfined (--sandbox off)\n";
    return true;
  }
  std::string why;
  box.confined = boxCanStart(box.bwrap, why);
  if (box.confined) {
    return true;
  }
  if (sandbox == SandboxMode::kOn) {
    error = "symtab-grade: --sandbox on, but " + why;
    return false;
  }
  note = "symtab: " + why + "; the build ran unconfined, with your rights\n";
  return true;
}

// A host for `key` from the cache, run from its checked private copy; not
// built when there is none or it fails its check (`note` then says why).
HostBuildResult fromCache(const std::string& host, const std::string& runs,
                          std::string& note) {
  HostBuildResult result;
  struct stat info {};
  if (::lstat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return result;
  }
  std::string error;
  const std::string digest = recordedDigest(host);
  std::shared_ptr<const PrivateHost> copy =
      digest.empty() ? nullptr : privateCopy(host, digest, runs, error);
  if (copy == nullptr) {
    note = "symtab: the cached host " + displayPath(host) + " " +
           (digest.empty() ? "has no digest recorded" : error) +
           ": built again\n";
    ::unlink(host.c_str());
    return result;
  }
  result.built = true;
  result.fromCache = true;
  result.cachePath = host;
  result.hostPath = copy->path;
  result.privateHost = std::move(copy);
  result.messages = sys::readBounded(host + ".log", kMessageLimit);
  return result;
}
}  // namespace

bool definesMain(std::string_view source) {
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
      if (!scopes.empty()) {
        otherScopes -= scopes.back() ? 0 : 1;
        scopes.pop_back();
      }
    } else if (token == ";" || token == "=") {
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
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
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
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length > 0) {
    std::string program(exe, static_cast<std::size_t>(length));
    const std::string installed =
        program.substr(0, program.rfind('/')) + "/" + SYMTAB_HOST_INSTALL_DIR;
    tried.push_back(installed);
  }
  if (SYMTAB_HOST_SOURCE_DIR[0] != '\0') {
    tried.emplace_back(SYMTAB_HOST_SOURCE_DIR);
  }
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
  if (buildStopSignal() != 0) {
    return failure(folderLine(
        dir, buildEndingText(BuildEnding::kStopped, options.limits)));
  }
  if (std::string line = missingFilesLine(dir); !line.empty()) {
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
  Build build;
  build.compiler = compilerCommand(options);
  build.limits = options.limits;
  build.sanitize = options.sanitize;
  std::string boxNote;
  if (!chooseBox(options.sandbox, build.box, boxNote, error)) {
    return failure(error);
  }
  const std::string hosts = cache + "/hosts";
  const std::string runs = cache + "/runs";
  if (!makeFolders(hosts, error) || !makeFolders(runs, error)) {
    return failure("symtab: no cache for table hosts: " + error);
  }
  removeStale(hosts, "build-");
  removeStale(runs, "");
  const ScratchFolder scratch(hosts);
  if (scratch.path.empty()) {
    return failure("symtab: cannot make a build folder in " +
                   displayPath(hosts) + ": " + std::strerror(errno));
  }
  std::vector<std::string> taken;
  build.box.copyDir = copyPlace(scratch.path, dir, taken);
  const FolderCopy copy = copyFolder(dir, build.box.copyDir);
  if (!copy.ok) {
    return failure("symtab: cannot copy the table folder " + displayPath(dir) +
                   ": " + copy.error);
  }
  build.box.sourceDir =
      build.box.confined ? boxedSourceDir(dir) : build.box.copyDir;
  std::vector<FolderCopy> shares;
  std::vector<std::string> shareDirs;
  for (const std::string& given : options.shareDirs) {
    const std::string share = absolutePath(given);
    const std::string place = copyPlace(scratch.path, share, taken);
    shares.push_back(copyFolder(share, place));
    if (!shares.back().ok) {
      return failure("symtab: cannot copy the shared folder " +
                     displayPath(share) + ": " + shares.back().error);
    }
    shareDirs.push_back(share);
    build.box.shares.emplace_back(place, boxedSourceDir(share));
  }
  build.box.hostSources = hostSources;
  build.box.outDir = scratch.path + "/out";
  std::string resolvedCompiler;
  if (build.box.confined) {
    build.box.compilerPrefix =
        compilerInstallation(build.compiler[0], resolvedCompiler);
  }
  Plan plan;
  plan.dir = dir;
  if (!makePlan(copy, shares, shareDirs, hostSources, build, plan, error)) {
    return failure(error);
  }
  plan.notes = boxNote + plan.notes;
  const std::string host = hosts + "/" + plan.key;
  std::string cacheNote;
  HostBuildResult cached = fromCache(host, runs, cacheNote);
  if (cached.built) {
    cached.sandboxed = build.box.confined;
    return cached;
  }
  if (!build.box.compilerPrefix.empty()) {
    // The box has no PATH entry of the teacher's for it.
    build.compiler[0] = resolvedCompiler;
  }
  const std::string linked = build.box.outDir + "/symtab-host";
  HostBuildResult result = compileHost(plan, hostSources, build, linked);
  if (!result.built) {
    result.messages = cacheNote + result.messages;
    return result;
  }
  const std::string digest = digestOfFile(linked);
  result.built = false;
  if (digest.empty() ||
      !storeHost(linked, result.messages, digest, build.box.outDir, host)) {
    result.messages += "symtab: cannot store the host in the cache " +
                       displayPath(host) + ": " + std::strerror(errno) + "\n";
    return result;
  }
  std::shared_ptr<const PrivateHost> ownCopy =
      privateCopy(host, digest, runs, error);
  if (ownCopy == nullptr) {
    result.messages += "symtab: the host just built in " + displayPath(host) +
                       " " + error + "\n";
    return result;
  }
  // Said once, not kept with the host's messages.
  result.messages = cacheNote + result.messages;
  result.built = true;
  result.cachePath = host;
  result.hostPath = ownCopy->path;
  result.privateHost = std::move(ownCopy);
  return result;
}
