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

// A folder made for one build, removed with what it holds when the build
// is over. Only this build writes into it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& parent) {
    std::string pattern = parent + "/build-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      path = pattern;
    }
  }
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
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string path;  // empty when it could not be made
};

bool endsWith(std::string_view text, std::string_view end) {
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
  for (Step& step : steps) {
    if (step.pid > 0) {
      step.status = subprocess::wait(step.pid);
    }
    all = all && stepSucceeded(step);
  }
  return all;
}

std::string stepMessages(const Step& step) {
  if (step.pid <= 0) {
    return "symtab: cannot run " + displayPath(step.argv[0]) + ": " +
           step.startError + "\n";
  }
  std::string text = subprocess::readBounded(step.logPath, kMessageLimit);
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
  if (failed.what != "compiling TableHost.cpp") {
    return folderLine(dir, what);
  }
  const std::string checkPath = scratch + "/SignatureCheck.cpp";
  if (!writeFile(checkPath, signatureCheck())) {
    return folderLine(dir, what);
  }
  Step check;
  check.argv = compiler;
  for (const char* flag : {"-std=c++17", "-fsyntax-only", "-iquote"}) {
    check.argv.emplace_back(flag);
  }
  check.argv.insert(check.argv.end(), {dir, "-I", dir, checkPath});
  check.what = "checking the suite's calls";
  check.logPath = scratch + "/check.log";
  std::vector<Step> steps = {check};
  runSteps(steps);
  std::string header;
  readFile(dir + "/SymbolTable.h", header);
  const std::vector<std::string> differences = failedOperations(
      subprocess::readBounded(steps[0].logPath, kMessageLimit), header);
  if (differences.empty()) {
    return folderLine(dir, what);
  }
  // The first difference on the folder's line, each other on a line of
  // its own.
  std::string lines = folderLine(dir, what + ": " + differences[0]);
  for (std::size_t i = 1; i < differences.size(); ++i) {
    lines += "symtab: also, " + differences[i] + "\n";
  }
  return lines;
}

// ---------------------------------------------------------------------------
// The build

struct Plan {
  std::string dir;                    // absolute
  std::vector<std::string> compiled;  // absolute paths of the .cpp files
  std::vector<std::string> leftOut;   // names of those that define main
  std::string key;
};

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

// Reads the folder's table files into the plan and its key; false, with
// `error`, when one cannot be read.
bool makePlan(const std::string& dir, const std::string& hostSources,
              const std::vector<std::string>& compiler, bool sanitize,
              Plan& plan, std::string& error) {
  plan.dir = dir;
  Sha256 key;
  addToKey(key, kCacheVersion);
  for (const std::string& word : compiler) {
    addToKey(key, word);
  }
  addToKey(key, compilerIdentity(compiler[0]));
  for (const std::string& flag : commonFlags(sanitize)) {
    addToKey(key, flag);
  }
  for (const char* name : {"TableHost.cpp", "HostProtocol.h"}) {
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
  units.push_back(hostSources + "/TableHost.cpp");
  std::vector<Step> compiles;
  std::vector<std::string> objects;
  for (std::size_t i = 0; i < units.size(); ++i) {
    Step step;
    step.argv = compiler;
    const std::vector<std::string> flags = commonFlags(sanitize);
    step.argv.insert(step.argv.end(), flags.begin(), flags.end());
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
  for (const Step& step : compiles) {
    compilerMessages += stepMessages(step);
  }
  if (!compiled) {
    const auto failed =
        std::find_if(compiles.begin(), compiles.end(),
                     [](const Step& step) { return !stepSucceeded(step); });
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

HostBuildResult failure(std::string line) {
  HostBuildResult result;
  result.messages = std::move(line) + "\n";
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
  const std::vector<std::string> compiler = compilerCommand(options);
  Plan plan;
  if (!makePlan(dir, hostSources, compiler, options.sanitize, plan, error)) {
    return failure(error);
  }
  const std::string hosts = cache + "/hosts";
  if (!makeFolders(hosts, error)) {
    return failure("symtab: no cache for table hosts: " + error);
  }
  const std::string host = hosts + "/" + plan.key;
  if (isRegularFile(host) && ::access(host.c_str(), X_OK) == 0) {
    HostBuildResult result;
    result.built = true;
    result.fromCache = true;
    result.hostPath = host;
    result.messages = subprocess::readBounded(host + ".log", kMessageLimit);
    return result;
  }
  const ScratchFolder scratch(hosts);
  if (scratch.path.empty()) {
    return failure("symtab: cannot make a build folder in " +
                   displayPath(hosts) + ": " + std::strerror(errno));
  }
  return compileHost(plan, hostSources, compiler, options.sanitize,
                     scratch.path, host);
}
