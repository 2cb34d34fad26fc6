// A case as a student reads and replays it: its operations in the
// interface's words, as C++ that compiles against the student's own header
// (a main that says each wrong answer, `// expected 1, got 2`), as input
// for the console on the student's table, and as data for the JSON.
#ifndef SYMTAB_CASETEXT_H
#define SYMTAB_CASETEXT_H

#include <nlohmann/json.hpp>
#include <string>

#include "report/Case.h"
#include "text/Shown.h"

namespace cases {

// A case found for a test, with how it fails in the grader's words.
struct Found {
  int test = 0;  // 0: found beyond the suite, by the run after it
  Case found;
  shown::Shown fails;
  bool minimal = true;
  int replays = 0;  // those its search made
};

// `insertKeyVal("a", 1)`; `rehashIntoNew(a new table of 20 buckets)`.
std::string callWords(const Operation& op);

// A C++ string literal of `text`, every byte outside printable ASCII, a
// quote and a backslash escaped in octal or by a backslash.
std::string cppLiteral(const std::string& text);

// The C++ form: a whole program on the student's SymbolTable.h.
std::string cppForm(const Found& found);

// The console form: the bucket count, then a command a line; the
// operations the console has no command for are left out (it lists the
// table after each command), and containsKey is typed as its lookup. Empty when
// a key cannot be typed as a word.
std::string consoleForm(const Case& c);

// The JSON's "case": {"buckets", "operations", "fails", "minimal",
// "replays"}.
nlohmann::ordered_json caseJson(const Found& found);

// The block that follows the suite's report for the test, its forms
// included; `sameAs` names an earlier test whose case this one is.
shown::Shown caseBlock(const Found& found, int sameAs);

}  // namespace cases

#endif  // SYMTAB_CASETEXT_H
