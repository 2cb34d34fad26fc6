#include "build/SignatureCheck.h"

#include <cctype>
#include <string_view>

#include "build/Files.h"

namespace hostbuild {

namespace {

// The words of `text` that may be names: runs of letters, digits and '_'.
std::vector<std::string> identifiers(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) {
    words.push_back(std::move(word));
  }
  return words;
}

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

}  // namespace

// Each failed assertion names what differs after kMarker. The constructor
// and the destructor come first, as the suite needs them before anything
// else.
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

namespace {

bool namesMarker(const std::string& messages, const std::string& marker) {
  const std::string named = kMarker + marker;
  return messages.find(named + "\"") != std::string::npos ||
         messages.find(named + "\n") != std::string::npos ||
         messages.find(named + " ") != std::string::npos ||
         messages.find(named + "'") != std::string::npos ||
         endsWith(messages, named);
}

}  // namespace

std::vector<std::string> failedOperations(const std::string& messages,
                                          const std::string& header) {
  const std::vector<std::string> words = identifiers(header);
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

}  // namespace hostbuild
