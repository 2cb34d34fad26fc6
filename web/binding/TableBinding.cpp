// The web page's way into a student's table: the same calls as
// PageBinding.cpp's, made on any table of the interface through its public
// operations alone. The chains are read by the grader's own reader of the
// interface's fields (ChainReader.h), and their broken links are named by
// the grader's own check (ChainCheck.h), so the page and the report say the
// same thing in the same words. The table's code is the student's: the
// browser's sandbox, and the worker it runs in, are what confine it.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstddef>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "SymbolTable.h"
// The reader must follow the table's own header.
#include "ConsoleCommands.h"
#include "PageGrader.h"
#include "StreamGuards.h"
#include "host/ChainReader.h"
#include "report/ChainCheck.h"

namespace {

using emscripten::val;

using page::CaptureCout;
using page::FeedCin;
using page::wordsOf;

const char* endName(chainwalk::WalkedChain::End end) {
  switch (end) {
    case chainwalk::WalkedChain::End::kLoops:
      return "loops";
    case chainwalk::WalkedChain::End::kGoesOn:
      return "goesOn";
    case chainwalk::WalkedChain::End::kEnds:
      break;
  }
  return "ends";
}

const char* kindName(chaincheck::BrokenLink::Kind kind) {
  switch (kind) {
    case chaincheck::BrokenLink::Kind::kHeadPrev:
      return "head-prev";
    case chaincheck::BrokenLink::Kind::kPrevMissing:
      return "prev-missing";
    case chaincheck::BrokenLink::Kind::kPrevWrong:
      return "prev-wrong";
    case chaincheck::BrokenLink::Kind::kLoops:
      return "loops";
    case chaincheck::BrokenLink::Kind::kGoesOn:
      break;
  }
  return "goes-on";
}

// One walked chain as the drawing takes it: its nodes, at most `maxNodes`,
// each with where its prev points, how the walk ended, and each broken link
// with the check's line for it.
val chainView(const chainwalk::WalkedChain& chain, int maxNodes) {
  val nodes = val::array();
  for (std::size_t i = 0; i < chain.nodes.size(); ++i) {
    if (static_cast<int>(i) >= maxNodes) {
      break;
    }
    const chainwalk::WalkedNode& node = chain.nodes[i];
    val view = val::object();
    view.set("key", node.key);
    view.set("value", node.value);
    view.set("prev", node.prev);
    view.set("prevOk", node.prev == static_cast<int>(i) - 1);
    nodes.call<void>("push", view);
  }
  val links = val::array();
  for (const chaincheck::BrokenLink& link : chaincheck::brokenLinks(chain)) {
    val view = val::object();
    view.set("node", link.node);
    view.set("kind", std::string(kindName(link.kind)));
    view.set("line", link.line);
    view.set("label", link.line.substr(link.said));
    links.call<void>("push", view);
  }
  val row = val::object();
  row.set("nodes", nodes);
  row.set("length", static_cast<int>(chain.nodes.size()));
  row.set("end", std::string(endName(chain.end)));
  row.set("loopsTo", chain.loopsTo);
  row.set("links", links);
  return row;
}

val stringArray(const std::vector<std::string>& lines) {
  val array = val::array();
  for (const std::string& line : lines) {
    array.call<void>("push", line);
  }
  return array;
}

// What runs while the chains are read: the reader asks the table's own
// hashFunction for each key's bucket.
constexpr const char* kReading = "hashFunction(), as the chains were read";

class TablePage {
 public:
  std::string build(const std::string& line) {
    std::istringstream in(line);
    CaptureCout out;
    const std::optional<int> count = readBucketCount(in);
    if (!count) {
      rejectSize();
      return out.str();
    }
    try {
      announce("SymbolTable(" + std::to_string(*count) + ", false)");
      st = std::make_unique<SymbolTable>(*count, false);
      model.clear();
    } catch (const std::bad_alloc&) {
      rejectUnallocatableSize(*count);
    }
    return out.str();
  }

  bool hasTable() const { return st != nullptr; }
  bool readable() const { return chainreader::kReadable; }

  // The operation of the table that runs now, or ran last: the page names
  // it when the table traps or loops.
  std::string current() const { return operation; }

  val apply(const std::string& line) {
    val result = val::object();
    if (!st) {
      result.set("message", std::string("Build a table first."));
      return result;
    }
    const std::vector<std::string> words = wordsOf(line);
    if (words.empty()) {
      result.set("message",
                 std::string("Type a key and a second word: a value, d to "
                             "delete it or g to look it up."));
      return result;
    }
    if (words.size() % 2 != 0) {
      result.set("message", "The word \"" + words.back() +
                                "\" has no partner, so nothing was changed.");
      return result;
    }
    std::string text;
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
      text = applyOne(words[i], words[i + 1]);
    }
    result.set("applied", static_cast<double>(words.size() / 2));
    result.set("text", text);
    result.set("paths", val::array());
    return result;
  }

  int buckets() const {
    const int count = chainreader::bucketCount(*st);
    return count >= 0 ? count : 0;
  }

  int size() {
    announce("getSize()");
    return st->getSize();
  }

  int bucketsUsed() const {
    announce(kReading);
    int used = 0;
    for (int i = 0; i < buckets(); ++i) {
      used += readChain(i).nodes.empty() ? 0 : 1;
    }
    return used;
  }

  float loadFactor() {
    announce("loadFactor()");
    return st->loadFactor();
  }

  std::string printMeText() {
    CaptureCout out;
    announce("printMe()");
    st->printMe();
    return out.str();
  }

  val chains(int first, int count, int maxNodes) const {
    announce(kReading);
    val rows = val::array();
    const int end = first + count < buckets() ? first + count : buckets();
    for (int i = first < 0 ? 0 : first; i < end; ++i) {
      rows.call<void>("push", chainView(readChain(i), maxNodes));
    }
    return rows;
  }

  // The chains that hold a node, each with its bucket: a table of many
  // buckets is mostly empty ones, which the page need not be sent.
  val heldChains(int maxNodes) const {
    announce(kReading);
    val rows = val::array();
    for (int i = 0; i < buckets(); ++i) {
      const chainwalk::WalkedChain chain = readChain(i);
      if (!chain.nodes.empty()) {
        val row = chainView(chain, maxNodes);
        row.set("bucket", i);
        rows.call<void>("push", row);
      }
    }
    return rows;
  }

  // The grader's findings on the whole table, against what the commands
  // applied so far would leave in a sound table.
  val findings() {
    std::vector<chainwalk::WalkedChain> walked;
    std::map<std::string, int, std::less<>> homes;
    announce(kReading);
    for (int i = 0; i < buckets(); ++i) {
      walked.push_back(readChain(i));
      for (const chainwalk::WalkedNode& node : walked.back().nodes) {
        if (node.home >= 0) {
          homes.emplace(node.key, node.home);
        }
      }
    }
    chaincheck::Expected expected;
    expected.model = &model;
    expected.homes = &homes;
    expected.buckets = buckets();
    expected.size = size();
    return stringArray(chaincheck::checkChains(walked, true, expected));
  }

  val checkLinks() {
    CaptureCout out;
    FeedCin answers("y\n");
    announce("testLinks()");
    const bool sound = st->testLinks();
    val result = val::object();
    result.set("trace", out.str());
    result.set("sound", sound);
    return result;
  }

 private:
  std::string applyOne(const std::string& key, const std::string& word) {
    const CommandKind kind = commandKind(word);
    switch (kind) {
      case CommandKind::kDelete:
        announce("deleteKey(" + chaincheck::quoted(key) + ")");
        model.erase(key);
        break;
      case CommandKind::kGet:
        announce("getValue(" + chaincheck::quoted(key) + ")");
        break;
      case CommandKind::kStore:
        announce("insertKeyVal(" + chaincheck::quoted(key) + ", " +
                 std::to_string(toValue(word)) + ")");
        model[key] = toValue(word);
        break;
    }
    CaptureCout out;
    applyCommand(*st, key, word);
    return out.str();
  }

  // The reader asks the table's hashFunction for each key's bucket: the
  // callers announce it once for all the chains they read.
  chainwalk::WalkedChain readChain(int bucket) const {
    return chainreader::readChain(*st, bucket);
  }

  // Names the operation about to run, here and to the page's hook, if
  // any: a worker's hook tells the page at once, so that the page can name
  // an operation that never comes back.
  void announce(std::string name) const {
    operation = std::move(name);
    const val hook = val::global("symtabOperation");
    if (hook.typeOf().as<std::string>() == "function") {
      hook(operation);
    }
  }

  std::unique_ptr<SymbolTable> st;
  // What a sound table would hold after the commands applied.
  chaincheck::Model model;
  mutable std::string operation;
};

// The suite's report on the table, as symtab-grade writes it for a folder,
// and each part's findings of the grader's own check, whole.
val gradeTable() {
  const page::Grading grading = page::gradeTable();
  val parts = val::array();
  for (const page::GradedPart& part : grading.parts) {
    val view = val::object();
    view.set("title", part.title);
    view.set("findings", stringArray(part.findings));
    parts.call<void>("push", view);
  }
  val result = val::object();
  result.set("report", grading.report);
  result.set("parts", parts);
  return result;
}

}  // namespace

EMSCRIPTEN_BINDINGS(symtab) {
  emscripten::class_<TablePage>("PageTable")
      .constructor<>()
      .function("build", &TablePage::build)
      .function("hasTable", &TablePage::hasTable)
      .function("readable", &TablePage::readable)
      .function("current", &TablePage::current)
      .function("apply", &TablePage::apply)
      .function("buckets", &TablePage::buckets)
      .function("size", &TablePage::size)
      .function("bucketsUsed", &TablePage::bucketsUsed)
      .function("loadFactor", &TablePage::loadFactor)
      .function("printMeText", &TablePage::printMeText)
      .function("chains", &TablePage::chains)
      .function("heldChains", &TablePage::heldChains)
      .function("findings", &TablePage::findings)
      .function("checkLinks", &TablePage::checkLinks);
  emscripten::function("gradeTable", &gradeTable);
}
