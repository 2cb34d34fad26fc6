/*
 * Puts a case into words, into C++ source, into console input and into JSON, and joins the first
 * three into the block a student reads. Each form walks the same list of operations in order. The
 * C++ form also carries a Model from line to line, because the answer expected of one call depends
 * on the calls before it. The block is built from the other forms, and leaves through
 * shown::asOutput on both of its return paths.
 */
#include "report/CaseText.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "report/ChainCheck.h"

namespace cases {

std::string callWords(const Operation& op) {
  const std::string name = opName(op.kind);
  if (op.kind == OpKind::kInsertKeyVal) {
    return name + "(" + chaincheck::quoted(op.key) + ", " +
           std::to_string(op.value) + ")";
  }
  // An insert takes a key too, so it has to have returned above, or its value would be dropped
  // here.
  if (takesKey(op.kind)) {
    return name + "(" + chaincheck::quoted(op.key) + ")";
  }
  if (op.kind == OpKind::kRehashIntoNew) {
    return name + "(a new table of " + std::to_string(op.value) + " buckets)";
  }
  return name + "()";
}

// Works byte by byte, so text that is not ASCII comes out as escapes: a newline becomes \012 and
// the byte 0xe9 becomes \351. The unsigned copy matters, since a negative char passed to the octal
// format would print far more than three digits.
std::string cppLiteral(const std::string& text) {
  std::string literal = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (byte < 0x20 || byte >= 0x7f || c == '?') {
      // Three octal digits always end the escape; a '?' can start no
      // trigraph.
      char escape[5];
      // The buffer fits exactly: a backslash, three digits (at most 377) and the terminating zero.
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      literal += escape;
    } else {
      literal += c;
    }
  }
  return literal + "\"";
}

namespace {

// What a sound table holds while the case runs: for the expected answers.
struct Model {
  // Ordered by key, which gives the closing getValue lines of cppForm a fixed order.
  std::map<std::string, int> keys;
  int buckets = 1;

  // Gives the division as source text, not its result, so the program computes the expected value
  // in float itself. Three keys in two buckets give static_cast<float>(3) / static_cast<float>(2).
  std::string loadFactor() const {
    return "static_cast<float>(" + std::to_string(keys.size()) +
           ") / static_cast<float>(" + std::to_string(buckets) + ")";
  }
};

const char* word(bool value) { return value ? "true" : "false"; }

// The line of main() for `op`, and the model moved on past it.
std::string cppLine(const Operation& op, Model& model, int& tables) {
  const std::string call = callWords(op);
  // The call is escaped a second time, since its words hold quotes of their own: insertKeyVal("a",
  // 1) has to stand inside a string literal.
  const std::string label = cppLiteral(call);
  const std::string key = cppLiteral(op.key);
  const auto expect = [&label](const std::string& got,
                               const std::string& expected) {
    return "  expect(" + label + ", " + got + ", " + expected + ");\n";
  };
  switch (op.kind) {
    case OpKind::kInsertKeyVal: {
      // Looked up before the assignment, which would add the key and make every insert seem a
      // repeat. Inserting "a" twice expects true, then false, and the model keeps the second
      // value.
      const bool isNew = model.keys.count(op.key) == 0;
      model.keys[op.key] = op.value;
      return expect(
          "st->insertKeyVal(" + key + ", " + std::to_string(op.value) + ")",
          word(isNew));
    }
    case OpKind::kDeleteKey: {
      const bool wasThere = model.keys.erase(op.key) == 1;
      return expect("st->deleteKey(" + key + ")", word(wasThere));
    }
    case OpKind::kGetValue: {
      // An absent key is expected to answer -1, as RecordingTable answers it.
      const auto found = model.keys.find(op.key);
      return expect(
          "st->getValue(" + key + ")",
          std::to_string(found == model.keys.end() ? -1 : found->second));
    }
    case OpKind::kContainsKey:
      return expect("st->containsKey(" + key + ")",
                    word(model.keys.count(op.key) == 1));
    case OpKind::kIsEmpty:
      return expect("st->isEmpty()", word(model.keys.empty()));
    case OpKind::kGetSize:
      return expect("st->getSize()", std::to_string(model.keys.size()));
    case OpKind::kLoadFactor:
      return expect("st->loadFactor()", model.loadFactor());
    case OpKind::kPrintMe:
      return "  st->printMe();\n";
    case OpKind::kTestLinks:
      return expect("st->testLinks()", "true");
    case OpKind::kRehashIntoNew: {
      // Only the bucket count changes in the model: the keys move to the new table, so later
      // answers still count on them. A count below 1 is taken as 1, while the constructor call
      // written below keeps the number given.
      model.buckets = op.value < 1 ? 1 : op.value;
      // Counting up first makes the new tables t1, t2 and so on, so a case with several rehashes
      // declares no name twice. The line that sets st makes the calls that follow go to the new
      // table.
      const std::string next = "t" + std::to_string(++tables);
      return "  SymbolTable* " + next + " = new SymbolTable(" +
             std::to_string(op.value) + ", false);\n  held.push_back(" + next +
             ");\n  st->rehashIntoNew(" + next + ");  // " + call +
             "\n  st = " + next + ";\n";
    }
  }
  // Reached only by a kind outside the enumeration, since each case above returns.
  return {};
}

// Whose case it is: a test's, or the run's beyond the suite (test 0).
std::string whose(const Found& found) {
  return found.test == 0 ? std::string("beyond the suite")
                         : "for test #" + std::to_string(found.test);
}

}  // namespace

std::string cppForm(const Found& found) {
  const Case& c = found.found;
  Model model;
  model.buckets = c.buckets < 1 ? 1 : c.buckets;
  std::string text =
      "// The smallest case symtab-grade found " + whose(found) +
      (found.minimal ? "" : " (not known to be minimal)") +
      ": the grader saw\n// " + found.fails.text() +
      " .\n#include <iostream>\n#include <vector>\n\n#include "
      "\"SymbolTable.h\"\n\nnamespace {\nint wrong = 0;\n\n"
      "template <class T>\nvoid expect(const char* call, T got, T expected) "
      "{\n  if (got != expected) {\n    std::cout << call << \"  // expected "
      "\" "
      "<< expected << \", got \" << got\n              << std::endl;\n    "
      "++wrong;\n  }\n}\n}  // namespace\n\nint main() {\n"
      "  std::vector<SymbolTable*> held;\n  SymbolTable* st = new "
      "SymbolTable(" +
      std::to_string(c.buckets) + ", false);\n  held.push_back(st);\n";
  // Kept outside the loop, as the number has to last over the whole program.
  int tables = 0;
  for (const Operation& op : c.operations) {
    text += cppLine(op, model, tables);
  }
  text += "  // What a sound table holds now.\n";
  // cppLine may change the model it is given, but a getValue only looks in it, so the map stays as
  // it is during this walk.
  for (const auto& entry : model.keys) {
    Operation op{OpKind::kGetValue, entry.first, 0};
    text += cppLine(op, model, tables);
  }
  text += cppLine(Operation{OpKind::kGetSize, {}, 0}, model, tables);
  text += cppLine(Operation{OpKind::kTestLinks, {}, 0}, model, tables);
  // The tables go in the reverse order of their making, and the old ones stay alive until here,
  // after the last check.
  text +=
      "  for (auto t = held.rbegin(); t != held.rend(); ++t) {\n    delete "
      "*t;\n  }\n  return wrong == 0 ? 0 : 1;\n}\n";
  return text;
}

std::string consoleForm(const Case& c) {
  std::string text = std::to_string(c.buckets) + "\n";
  for (const Operation& op : c.operations) {
    // One key that cannot be typed empties the whole form: leaving out just its command would give
    // a different case.
    if (takesKey(op.kind) &&
        (op.key.empty() ||
         op.key.find_first_of(" \t\n\r\v\f") != std::string::npos)) {
      return {};
    }
    // A case of 2 buckets that inserts "a" with 1 and then deletes it gives the lines "2", "a 1"
    // and "a d".
    switch (op.kind) {
      case OpKind::kInsertKeyVal:
        text += op.key + " " + std::to_string(op.value) + "\n";
        break;
      case OpKind::kDeleteKey:
        text += op.key + " d\n";
        break;
      case OpKind::kGetValue:
      case OpKind::kContainsKey:  // the console's one lookup
        text += op.key + " g\n";
        break;
      default:
        break;
    }
  }
  return text;
}

nlohmann::ordered_json caseJson(const Found& found) {
  nlohmann::ordered_json operations = nlohmann::ordered_json::array();
  // Each operation is an array of its name and only what it uses: ["insertKeyVal", "a", 1],
  // ["deleteKey", "a"], ["getSize"].
  for (const Operation& op : found.found.operations) {
    nlohmann::ordered_json one = nlohmann::ordered_json::array();
    one.push_back(opName(op.kind));
    if (takesKey(op.kind)) {
      one.push_back(op.key);
    }
    if (op.kind == OpKind::kInsertKeyVal || op.kind == OpKind::kRehashIntoNew) {
      one.push_back(op.value);
    }
    operations.push_back(std::move(one));
  }
  nlohmann::ordered_json json;
  json["buckets"] = found.found.buckets;
  json["operations"] = std::move(operations);
  json["fails"] = found.fails.text();
  json["minimal"] = found.minimal;
  json["replays"] = found.replays;
  return json;
}

shown::Shown caseBlock(const Found& found, int sameAs) {
  const Case& c = found.found;
  const std::size_t count = c.operations.size();
  std::ostringstream text;
  // No line begins as the suite's headers do: the door would mark it.
  if (found.test == 0) {
    text << "\nThe smallest failing case found beyond the suite";
  } else {
    text << "\nThe smallest failing case of test #" << found.test;
  }
  if (!found.minimal) {
    text << " (not known to be minimal)";
  }
  // A repeated case gets its heading alone; the forms stand under the earlier test.
  if (sameAs != 0) {
    text << ": the same as test #" << sameAs << "'s\n";
    return shown::asOutput(text.str());
  }
  text << ": " << count << (count == 1 ? " operation" : " operations")
       << " on a fresh table of " << c.buckets
       << (c.buckets == 1 ? " bucket" : " buckets") << "\n";
  text << "   fails: " << found.fails.text() << "\n";
  for (const Operation& op : c.operations) {
    text << "   " << callWords(op) << "\n";
  }
  const std::string console = consoleForm(c);
  if (!console.empty()) {
    text << "   as console input (make run TABLE=DIR), a command a line:\n";
    // Gathers each name once, in order of first use. The substring search is enough because none
    // of these names is part of another.
    std::string untyped;
    for (const Operation& op : c.operations) {
      if (!takesKey(op.kind) &&
          untyped.find(opName(op.kind)) == std::string::npos) {
        untyped += std::string(untyped.empty() ? "" : ", ") + opName(op.kind);
      }
    }
    if (std::any_of(c.operations.begin(), c.operations.end(),
                    [](const Operation& op) {
                      return op.kind == OpKind::kContainsKey;
                    })) {
      text << "   (containsKey is typed as the console's lookup, KEY g)\n";
    }
    if (!untyped.empty()) {
      text << "   (the console has no command for " << untyped
           << "; its listing after each command shows the table)\n";
    }
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);) {
      text << "      " << line << "\n";
    }
  }
  text << "   as C++ on your SymbolTable.h:\n";
  std::istringstream lines(cppForm(found));
  for (std::string line; std::getline(lines, line);) {
    // Blank lines of the program get no indent, so they carry no trailing spaces.
    text << (line.empty() ? "" : "      ") << line << "\n";
  }
  return shown::asOutput(text.str());
}

}  // namespace cases
