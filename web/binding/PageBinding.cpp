// The web page's way into the table: one SymbolTable, the console's reading
// rules for the bucket count and for commands, and the console's texts,
// taken from the same code the console runs by capturing standard output.
// Only what a browser cannot do without the table lives here; drawing and
// animation are the page's.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ChainAccess.h"
#include "ConsoleCommands.h"
#include "LineWriter.h"
#include "StreamGuards.h"
#include "SymbolTable.h"
#include "report/testMe.h"

namespace {

using emscripten::val;

using page::CaptureCout;
using page::FeedCin;
using page::wordsOf;

val nodeView(const Node& node) {
  val view = val::object();
  view.set("key", node.key);
  view.set("value", node.value);
  return view;
}

// How many nodes of a long chain a path reports one by one: the first ones
// and the last one compared, which is the match if there is one.
constexpr int kComparedShown = 32;

// What a command does to the table, given whether its key is there.
const char* actionOf(CommandKind kind, bool found) {
  switch (kind) {
    case CommandKind::kDelete:
      return found ? "unlink" : "absent";
    case CommandKind::kGet:
      return found ? "found" : "absent";
    case CommandKind::kStore:
      break;
  }
  return found ? "update" : "link";
}

// The path a command takes through the table, found before it is applied by
// the table's own lookup: the bucket, the nodes compared in chain order, each
// with its place in the chain, and what the command then does.
// `comparedCount` counts them all.
val pathOf(const SymbolTable& st, const std::string& key,
           const std::string& word) {
  const ChainAccess::Place place = ChainAccess::lookUp(st, key);
  // The lookup compared every node up to its match, or the whole chain.
  val compared = val::array();
  int count = 0;
  for (const Node* node = ChainAccess::head(st, place.bucket); node != nullptr;
       node = node->next) {
    const bool isMatch = node == place.match;
    if (count < kComparedShown || isMatch || node->next == nullptr) {
      val view = nodeView(*node);
      view.set("index", count);
      compared.call<void>("push", view);
    }
    ++count;
    if (isMatch) {
      break;
    }
  }
  const CommandKind kind = commandKind(word);
  val path = val::object();
  path.set("key", key);
  path.set("word", word);
  path.set("bucket", place.bucket);
  path.set("compared", compared);
  path.set("comparedCount", count);
  path.set("action", std::string(actionOf(kind, place.match != nullptr)));
  if (place.match == nullptr && place.last != nullptr) {
    path.set("after", place.last->key);
  }
  if (place.match != nullptr) {
    path.set("oldValue", place.match->value);
  }
  if (kind == CommandKind::kStore) {
    path.set("newValue", toValue(word));
  }
  return path;
}

// How many of a line's commands report their path: a line of thousands of
// commands (a paste, a speed test) should not cost thousands of objects.
constexpr std::size_t kPathsKept = 16;

class PageTable {
 public:
  // Reads the bucket count from `line` as the console reads it (what
  // follows the count is ignored) and builds an empty table of that many
  // buckets. Returns the console's message for a count it rejects, with the
  // old table kept, or an empty string.
  std::string build(const std::string& line) {
    std::istringstream in(line);
    CaptureCout out;
    const std::optional<int> count = readBucketCount(in);
    if (!count) {
      rejectSize();
      return out.str();
    }
    // The old table stays until the new one is built, so a count that does
    // not fit leaves the page with a table; the two must fit side by side.
    try {
      st = std::make_unique<SymbolTable>(*count, false);
    } catch (const std::bad_alloc&) {
      rejectUnallocatableSize(*count);
    }
    return out.str();
  }

  bool hasTable() const { return st != nullptr; }

  // Applies every command of `line`, a key and a second word at a time, as
  // the console does. A line whose words do not pair up, or that has none,
  // changes nothing and returns a message instead. The result holds the
  // text the console writes after the last command's second word before
  // its listing (the `g` line, if any), the number of commands applied and
  // the paths of the last few.
  val apply(const std::string& line) {
    val result = val::object();
    if (!st) {
      result.set("message", std::string("Build a table first."));
      return result;
    }
    std::vector<std::string> words;
    try {
      words = wordsOf(line);
    } catch (const std::bad_alloc&) {
      result.set("message", std::string("There is not enough memory to read "
                                        "this line; nothing was changed."));
      return result;
    }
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
    applyPairs(words, result);
    return result;
  }

  int buckets() const { return ChainAccess::buckets(*st); }
  int size() const { return st->getSize(); }
  int bucketsUsed() const { return ChainAccess::bucketsUsed(*st); }

  // Lines `first` to `first + count - 1` of the bucket listing, by the
  // writer of printMe()'s own lines, so a page can show any part of a
  // listing of millions of buckets without writing the rest.
  std::string bucketLines(int first, int count) const {
    std::ostringstream out;
    LineWriter line(out);
    const int end = first + count < buckets() ? first + count : buckets();
    for (int i = first < 0 ? 0 : first; i < end; ++i) {
      line.writeBucketLine(i, ChainAccess::head(*st, i));
    }
    return out.str();
  }

  // The listing's closing lines, by the writer of printMe()'s own.
  std::string loadFactorLines() const {
    std::ostringstream out;
    LineWriter(out).writeLoadFactorLines(st->loadFactor());
    return out.str();
  }

  // The whole listing from printMe() itself. A page shows bucketLines; this
  // is the reference its tests hold those lines to.
  std::string printMeText() const {
    CaptureCout out;
    st->printMe();
    return out.str();
  }

  // The chains of buckets `first` to `first + count - 1`, each an array of
  // its nodes in chain order, at most `maxNodes` of them; a longer chain
  // says how long it is. `prevOk` tells whether a node's prev leads back to
  // the node before it, which the drawing shows on the backward arrow.
  val chains(int first, int count, int maxNodes) const {
    val rows = val::array();
    const int end = first + count < buckets() ? first + count : buckets();
    for (int i = first < 0 ? 0 : first; i < end; ++i) {
      val nodes = val::array();
      int length = 0;
      const Node* before = nullptr;
      for (const Node* node = ChainAccess::head(*st, i); node != nullptr;
           node = node->next) {
        if (length < maxNodes) {
          val view = nodeView(*node);
          view.set("prevOk", node->prev == before);
          nodes.call<void>("push", view);
        }
        ++length;
        before = node;
      }
      val row = val::object();
      row.set("nodes", nodes);
      row.set("length", length);
      rows.call<void>("push", row);
    }
    return rows;
  }

  // testLinks()'s trace and verdict. The trace lists every bucket, so the
  // caller keeps it for tables it can show.
  val checkLinks() const {
    CaptureCout out;
    FeedCin answers("y\n");
    const bool sound = st->testLinks();
    val result = val::object();
    result.set("trace", out.str());
    result.set("sound", sound);
    return result;
  }

 private:
  // Applies the commands of `words`, an even number of them, and records in
  // `result` what apply() returns. Running out of memory stops the line at
  // that command: an insert allocates its node before linking it, so the
  // table is left as the commands before it made it.
  void applyPairs(const std::vector<std::string>& words, val& result) {
    const std::size_t commands = words.size() / 2;
    val paths = val::array();
    std::string text;
    std::size_t applied = 0;
    for (; applied < commands; ++applied) {
      const std::string& key = words[2 * applied];
      const std::string& word = words[2 * applied + 1];
      try {
        if (commands - applied <= kPathsKept) {
          paths.call<void>("push", pathOf(*st, key, word));
        }
        CaptureCout out;
        applyCommand(*st, key, word);
        text = out.str();
      } catch (const std::bad_alloc&) {
        result.set("message",
                   "There is not enough memory for the command on \"" + key +
                       "\"; the commands before it were applied.");
        if (commands - applied <= kPathsKept) {
          paths.call<void>("pop");
        }
        break;
      }
    }
    result.set("applied", static_cast<double>(applied));
    result.set("text", text);
    result.set("paths", paths);
  }

  // Null until a count has been accepted.
  std::unique_ptr<SymbolTable> st;
};

// The grading suite's report, its finishing prompt answered with 1. The
// suite's draws go on from wherever rand() stands, so the report equals the
// console's only on a fresh module instance.
std::string runGradingSuite() {
  CaptureCout out;
  FeedCin answers("1\n");
  testMe();
  return out.str();
}

// The next `count` draws of rand(), for checking them against the C library
// of the host.
val randDraws(int count) {
  val draws = val::array();
  for (int i = 0; i < count; ++i) {
    draws.call<void>("push", std::rand());
  }
  return draws;
}

}  // namespace

EMSCRIPTEN_BINDINGS(symtab) {
  emscripten::class_<PageTable>("PageTable")
      .constructor<>()
      .function("build", &PageTable::build)
      .function("hasTable", &PageTable::hasTable)
      .function("apply", &PageTable::apply)
      .function("buckets", &PageTable::buckets)
      .function("size", &PageTable::size)
      .function("bucketsUsed", &PageTable::bucketsUsed)
      .function("bucketLines", &PageTable::bucketLines)
      .function("loadFactorLines", &PageTable::loadFactorLines)
      .function("printMeText", &PageTable::printMeText)
      .function("chains", &PageTable::chains)
      .function("checkLinks", &PageTable::checkLinks);
  emscripten::function("runGradingSuite", &runGradingSuite);
  emscripten::function("randDraws", &randDraws);
}
