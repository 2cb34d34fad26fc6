/*
 * Finds the layout reader's program, sets up its run and turns the text it answers into compiler
 * flags. layoutProgram gives a path for the front of layoutStep's command, and parseLayout takes
 * the text of the answer that command writes. parseLayout accepts the answer whole or not at all:
 * a line of the wrong shape, a needed word left out or an unknown kind of bucket array gives an
 * unread layout, with a reason and a single flag.
 */
#include "build/Layout.h"

#include <unistd.h>

#include <cctype>
#include <map>
#include <sstream>

#include "build/Files.h"
#include "sys/Process.h"

#ifndef SYMTAB_LAYOUT_BUILT
#define SYMTAB_LAYOUT_BUILT ""
#endif

namespace hostbuild {

namespace {

// Longer than any member name a table of the suite's has; a longer one is
// no answer of the reader's.
constexpr std::size_t kMaxName = 64;

// parseLayout pastes such words into -D flags, so only letters, digits and '_' pass, with no digit
// first: hash_table2 is a name, while 2nd, a=b and a word of 65 characters are not.
bool isName(const std::string& word) {
  if (word.empty() || word.size() > kMaxName ||
      std::isdigit(static_cast<unsigned char>(word[0])) != 0) {
    return false;
  }
  for (const char c : word) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') {
      return false;
    }
  }
  return true;
}

// The code comes from the answer, so it is looked up and never quoted; one outside the map gets
// the general reason.
std::string whyUnread(const std::string& code) {
  static const std::map<std::string, std::string> kWhy = {
      {"no-class", "its header defines no class SymbolTable the reader sees"},
      {"no-array", "SymbolTable has no array of Node pointers"},
      {"many-arrays", "SymbolTable has more than one array of Node pointers"},
      {"map", "SymbolTable keeps its buckets in a map, not an array"},
      {"node-fields",
       "Node has not one text, one int and two Node pointer members"},
      {"next-prev",
       "Node's two Node pointers are not named next and prev, so which "
       "one the chain follows is not known"},
  };
  const auto found = kWhy.find(code);
  return found != kWhy.end() ? found->second
                             : "the layout reader's answer was not understood";
}

Layout unread(const std::string& code) {
  Layout layout;
  layout.why = whyUnread(code);
  layout.defines = {"-DSYMTAB_LAYOUT_UNREAD=1"};
  return layout;
}

}  // namespace

std::string layoutProgram() {
  std::vector<std::string> tried;
  if (const sys::Expected<std::string> self = sys::selfExe()) {
    // The first candidate that may be executed wins: for /usr/bin/symtab-grade,
    // /usr/bin/symtab-layout is tried before /usr/bin/../lib/symtab/symtab-layout.
    const std::string dir = self->substr(0, self->rfind('/'));
    tried.push_back(dir + "/symtab-layout");
    tried.push_back(dir + "/../lib/symtab/symtab-layout");
  }
  tried.emplace_back(SYMTAB_LAYOUT_BUILT);
  for (const std::string& path : tried) {
    if (!path.empty() && ::access(path.c_str(), X_OK) == 0) {
      return absolutePath(path);
    }
  }
  return {};
}

BuildStep layoutStep(const Build& build, const std::string& program,
                     const std::string& answer) {
  BuildStep step;
  step.argv = {program,
               answer,
               joinPath(build.box.sourceDir, "SymbolTable.h"),
               "-iquote",
               build.box.sourceDir,
               "-I",
               build.box.sourceDir};
  step.what = "reading the table's layout";
  return step;
}

Layout parseLayout(const std::string& answer) {
  std::map<std::string, std::string> words;
  std::string kind;
  std::istringstream lines(answer);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string what;
    std::string name;
    std::string extra;
    in >> what >> name;
    if (what == "unread") {
      return unread(name);
    }
    // The buckets line alone has a third word, its kind. Taking it here leaves nothing for `extra`
    // below, so "buckets table vector" passes and "key text vector" does not.
    if (what == "buckets") {
      in >> kind;
    }
    // A blank line fails here too, and so does a second line for the same word.
    if (!isName(what) || !isName(name) || (in >> extra) ||
        words.count(what) != 0) {
      return unread("");
    }
    words[what] = name;
  }
  for (const char* needed : {"buckets", "key", "value", "next", "prev"}) {
    if (words.count(needed) == 0) {
      return unread("");
    }
  }
  // No flag carries the names of next and prev to the host, so only these very names will do.
  if ((kind != "pointer" && kind != "array" && kind != "vector") ||
      words["next"] != "next" || words["prev"] != "prev") {
    return unread("");
  }
  Layout layout;
  layout.read = true;
  layout.defines = {"-DSYMTAB_LAYOUT_BUCKETS=" + words["buckets"],
                    "-DSYMTAB_LAYOUT_KEY=" + words["key"],
                    "-DSYMTAB_LAYOUT_VALUE=" + words["value"]};
  // A missing hash line is no error: the lookup yields an empty word, and the layout counts as
  // read, with placementWhy set.
  if (words["hash"] == "one") {
    layout.defines.emplace_back("-DSYMTAB_LAYOUT_ONE_HASH=1");
  } else {
    layout.placementWhy =
        words["hash"] == "many"
            ? "hashFunction is overloaded, so which one to ask is not known"
            : "SymbolTable has no hashFunction the grader can find";
  }
  return layout;
}

}  // namespace hostbuild
