// The web page's way into a student's table: the same calls as
// PageBinding.cpp's, made on any table of the interface through its public
// operations alone. The chains are read by the grader's own reader of the
// interface's fields (ChainReader.h), and their broken links are named by
// the grader's own check (ChainCheck.h), so the page and the report say the
// same thing in the same words. The table's code is the student's: the
// browser's sandbox, and the worker it runs in, are what confine it.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "SymbolTable.h"
// The reader must follow the table's own header.
#include "ConsoleCommands.h"
#include "HashProbe.h"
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

bool sameNode(const chainwalk::WalkedNode& a, const chainwalk::WalkedNode& b) {
  return a.key == b.key && a.keyCut == b.keyCut && a.value == b.value &&
         a.home == b.home && a.prev == b.prev;
}

bool sameChain(const chainwalk::WalkedChain& a,
               const chainwalk::WalkedChain& b) {
  return a.end == b.end && a.loopsTo == b.loopsTo &&
         a.nodes.size() == b.nodes.size() &&
         std::equal(a.nodes.begin(), a.nodes.end(), b.nodes.begin(), sameNode);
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
      built = *count;
      model.clear();
      modelChanged = true;
      forgetChains(0);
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
    const std::size_t applied = words.size() / 2;
    result.set("applied", static_cast<double>(applied));
    result.set("text", text);
    result.set("paths", val::array());
    return result;
  }

  // The bucket count the reader walks; for a table whose chains cannot be
  // read, the count it was built with, so that the page's figures are the
  // table's though nothing is drawn.
  int buckets() const {
    if (!chainreader::kReadable) {
      return built;
    }
    const int count = chainreader::bucketCount(*st, built);
    return count >= 0 ? count : 0;
  }

  int size() {
    announce("getSize()");
    return st->getSize();
  }

  int bucketsUsed() const {
    if (!chainreader::kReadable) {
      return 0;
    }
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

  // What the page has not been sent yet: the chain of each bucket whose
  // walk differs from the one sent before (after a build, every chain that
  // holds a node), each with its bucket, an emptied one with no nodes; and
  // the grader's findings on the whole table from the same walk, against
  // what the commands applied so far would leave in a sound table. `reset`
  // says that the page is to forget the chains it holds first. The walk is
  // the table's whole, every time: a table's fault may change any bucket,
  // not just the one its key hashes to. The findings are checkChains' on
  // the whole table, kept up to date: only the chains that changed, and
  // those that hold a key the commands changed, are checked again.
  val update(int maxNodes) {
    val result = val::object();
    // Chains not read are no chains the check could judge: no finding, and
    // the page says why in place of the drawing.
    if (!chainreader::kReadable) {
      touched.clear();
      result.set("reset", true);
      result.set("chains", val::array());
      result.set("findings", val::array());
      return result;
    }
    announce(kReading);
    const int count = buckets();
    const bool reset = sent.size() != static_cast<std::size_t>(count);
    if (reset) {
      forgetChains(count);
    }
    val changed = val::array();
    bool anyChanged = reset;
    for (int i = 0; i < count; ++i) {
      chainwalk::WalkedChain chain = readChain(i);
      if (!sameChain(chain, sent[i])) {
        val row = chainView(chain, maxNodes);
        row.set("bucket", i);
        changed.call<void>("push", row);
        unplace(sent[i]);
        place(chain);
        sent[i] = std::move(chain);
        markStale(i);
        anyChanged = true;
      }
    }
    const int sizeNow = size();
    if (anyChanged || modelChanged || sizeNow != checkedSize) {
      found = findingsNow(sizeNow);
      modelChanged = false;
      checkedSize = sizeNow;
    }
    result.set("reset", reset);
    result.set("chains", changed);
    result.set("findings", found);
    return result;
  }

  // The buckets the table's hashFunction gives the probe's keys here, to be
  // held to the native build's (HashProbe.h).
  std::string hashHomes() const {
    announce("hashFunction(), on the probe's keys");
    return hashprobe::homesText<SymbolTable>();
  }

  // The grader's findings on the whole table read afresh, as update()
  // keeps them: the tests hold the one to the other.
  val wholeFindings() {
    if (!chainreader::kReadable) {
      return val::array();
    }
    announce(kReading);
    const int count = buckets();
    std::vector<chainwalk::WalkedChain> chains;
    chains.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      chains.push_back(readChain(i));
    }
    return stringArray(findingsOn(chains, size()));
  }

  // The table's own testLinks() and its answer, and the grader's verdict on
  // the same links: every broken one of every chain, as the drawing marks
  // them, read before testLinks() runs (which may change what it checks).
  val checkLinks() {
    val result = val::object();
    result.set("readable", chainreader::kReadable);
    val broken = val::array();
    if (chainreader::kReadable) {
      announce(kReading);
      for (int i = 0; i < buckets(); ++i) {
        for (const chaincheck::BrokenLink& link :
             chaincheck::brokenLinks(readChain(i))) {
          broken.call<void>("push", link.line);
        }
      }
    }
    result.set("broken", broken);
    CaptureCout out;
    FeedCin answers("y\n");
    announce("testLinks()");
    const bool sound = st->testLinks();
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
        modelChanged = true;
        touched.push_back(key);
        break;
      case CommandKind::kGet:
        announce("getValue(" + chaincheck::quoted(key) + ")");
        break;
      case CommandKind::kStore:
        announce("insertKeyVal(" + chaincheck::quoted(key) + ", " +
                 std::to_string(toValue(word)) + ")");
        model[key] = toValue(word);
        modelChanged = true;
        touched.push_back(key);
        break;
    }
    CaptureCout out;
    applyCommand(*st, key, word);
    return out.str();
  }

  // The grader's findings on `chains`, all of the table's, which holds
  // `size` keys by its getSize().
  std::vector<std::string> findingsOn(
      const std::vector<chainwalk::WalkedChain>& chains, int size) const {
    std::map<std::string, int, std::less<>> homes;
    for (const chainwalk::WalkedChain& chain : chains) {
      for (const chainwalk::WalkedNode& node : chain.nodes) {
        if (node.home && *node.home >= 0) {
          homes.emplace(node.key, *node.home);
        }
      }
    }
    chaincheck::Expected expected;
    expected.model = &model;
    expected.homes = &homes;
    expected.buckets = static_cast<int>(chains.size());
    expected.size = size;
    return chaincheck::checkChains(chains, true, expected);
  }

  // A table of `count` empty buckets, as the page is sent it after a
  // build or a new bucket count: every key of the model is in no chain.
  void forgetChains(int count) {
    sent.assign(count, chainwalk::WalkedChain{});
    for (int i = 0; i < count; ++i) {
      sent[i].bucket = i;
    }
    lines.assign(count, {});
    isStale.assign(count, false);
    placed.clear();
    keysInTwoPlaces = 0;
    nodeCount = 0;
    unheld.clear();
    for (const auto& entry : model) {
      unheld.insert(unheld.end(), entry.first);
    }
    stale.clear();
    touched.clear();
  }

  // The nodes of `chain` counted in, or out of, where the keys are.
  void place(const chainwalk::WalkedChain& chain) {
    for (const chainwalk::WalkedNode& node : chain.nodes) {
      std::vector<int>& at = placed[node.key];
      at.push_back(chain.bucket);
      keysInTwoPlaces += at.size() == 2 ? 1 : 0;
      unheld.erase(node.key);
    }
    nodeCount += chain.nodes.size();
  }

  void unplace(const chainwalk::WalkedChain& chain) {
    for (const chainwalk::WalkedNode& node : chain.nodes) {
      const auto found = placed.find(node.key);
      std::vector<int>& at = found->second;
      at.erase(std::find(at.begin(), at.end(), chain.bucket));
      keysInTwoPlaces -= at.size() == 1 ? 1 : 0;
      if (at.empty()) {
        placed.erase(found);
        settle(node.key);
      }
    }
    nodeCount -= chain.nodes.size();
  }

  void markStale(int bucket) {
    if (!isStale[bucket]) {
      isStale[bucket] = true;
      stale.push_back(bucket);
    }
  }

  // Whether `key` is one a sound table would hold that no chain does.
  void settle(const std::string& key) {
    if (model.count(key) != 0 && placed.count(key) == 0) {
      unheld.insert(key);
    } else {
      unheld.erase(key);
    }
  }

  // checkChains' findings on `sent`, the whole table, which holds `size`
  // keys by its getSize(): the lines of each chain that changed, or that
  // holds a key whose value or presence the commands changed, checked
  // again; the rest kept. A key in two places (two chains, or twice in
  // one) makes each chain's lines depend on the ones before, so then the
  // whole is checked at once.
  val findingsNow(int size) {
    for (const std::string& key : touched) {
      const auto at = placed.find(key);
      if (at != placed.end()) {
        for (const int bucket : at->second) {
          markStale(bucket);
        }
      }
      settle(key);
    }
    touched.clear();
    chaincheck::Expected expected;
    expected.model = &model;
    expected.buckets = static_cast<int>(sent.size());
    for (const int bucket : stale) {
      lines[bucket] = chaincheck::chainFindings(sent[bucket], expected);
      isStale[bucket] = false;
    }
    stale.clear();
    if (keysInTwoPlaces > 0) {
      return stringArray(findingsOn(sent, size));
    }
    val all = val::array();
    for (const std::vector<std::string>& chainLines : lines) {
      for (const std::string& line : chainLines) {
        all.call<void>("push", line);
      }
    }
    if (!unheld.empty()) {
      constexpr std::size_t kFirst = 4;
      std::vector<std::string> first;
      for (auto key = unheld.begin();
           key != unheld.end() && first.size() < kFirst; ++key) {
        first.push_back(*key);
      }
      all.call<void>("push", chaincheck::unheldLine(first, unheld.size()));
    }
    const std::string counted = chaincheck::countLine(nodeCount, size);
    if (!counted.empty()) {
      all.call<void>("push", counted);
    }
    return all;
  }

  // The reader asks the table's hashFunction for each key's bucket: the
  // callers announce it once for all the chains they read.
  chainwalk::WalkedChain readChain(int bucket) const {
    return chainreader::readChain(*st, bucket, buckets());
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
  // The bucket count the table was built with, the reader's count.
  int built = 0;
  // What a sound table would hold after the commands applied.
  chaincheck::Model model;
  // Every bucket's chain as the page was last sent it, and the findings
  // on them, with getSize() as it was then and whether the model has
  // changed since.
  std::vector<chainwalk::WalkedChain> sent;
  // Of the same chains: each one's findings alone; the bucket of each node
  // of each key; how many keys are of more than one node; the model's keys
  // that no chain holds, in its order; and how many nodes they hold.
  std::vector<std::vector<std::string>> lines;
  std::unordered_map<std::string, std::vector<int>> placed;
  int keysInTwoPlaces = 0;
  std::set<std::string, std::less<>> unheld;
  std::size_t nodeCount = 0;
  // The buckets whose findings are to be checked again, and the keys the
  // commands stored or deleted since the last update.
  std::vector<int> stale;
  std::vector<bool> isStale;
  std::vector<std::string> touched;
  val found = val::array();
  int checkedSize = -1;
  bool modelChanged = true;
  mutable std::string operation;
};

// A part's ending as the page hands it back after a trap.
grading::Ending endingOf(const val& view) {
  grading::Ending ending;
  ending.kind = static_cast<grading::Ending::Kind>(view["kind"].as<int>());
  ending.status = view["status"].as<int>();
  ending.operation = view["operation"].as<std::string>();
  ending.detail = view["detail"].as<std::string>();
  return ending;
}

// A part's outcome as the page hands it back after a trap.
grading::PartOutcome outcomeOf(const val& view) {
  grading::PartOutcome outcome;
  outcome.finished = view["finished"].as<bool>();
  outcome.verdict.passed = view["passed"].as<bool>();
  outcome.verdict.linksSound = view["linksSound"].as<bool>();
  outcome.endsMidLine = view["endsMidLine"].as<bool>();
  if (!view["kind"].isUndefined()) {
    outcome.ending = endingOf(view);
  }
  const val findings = view["findings"];
  const int count = findings["length"].as<int>();
  for (int i = 0; i < count; ++i) {
    outcome.findings.push_back(findings[i].as<std::string>());
  }
  return outcome;
}

// The suite's report on the table, as symtab-grade writes it for a folder,
// and each part's findings of the grader's own check, whole. After a trap,
// `earlier` holds the outcomes of the parts before the one that trapped,
// and `trapped` how that one ended (see page::gradeTable()).
// `unseen` holds what the page's build could not see of the table
// (table.json's chainsUnread and placementUnchecked), if anything.
val gradeTable(const val& earlier, const val& trapped, const val& unseen) {
  std::vector<grading::PartOutcome> outcomes;
  const int count = earlier["length"].as<int>();
  for (int i = 0; i < count; ++i) {
    outcomes.push_back(outcomeOf(earlier[i]));
  }
  std::optional<grading::Ending> trap;
  if (!trapped.isNull() && !trapped.isUndefined()) {
    trap = endingOf(trapped);
  }
  const auto said = [&unseen](const char* what) {
    const val why = unseen[what];
    return why.isString() ? why.as<std::string>() : std::string();
  };
  const page::Grading grading = page::gradeTable(
      outcomes, trap, said("chainsUnread"), said("placementUnchecked"));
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
      .function("update", &TablePage::update)
      .function("checkLinks", &TablePage::checkLinks)
      .function("wholeFindings", &TablePage::wholeFindings)
      .function("hashHomes", &TablePage::hashHomes);
  emscripten::function("gradeTable", &gradeTable);
}
