/*
 * Turns a table's folder, the host's sources and the build's settings into SHA-256 keys and a list
 * of files to compile, and helps around that build. makePlan and sharedSideKey both start from
 * addCompiler and then add what their own result depends on, each part through addToKey, so the
 * order of the calls is part of a key. The rest stands apart from the keys: tableFilesThere
 * explains a folder that lacks its files, copyPlace picks a copy's folder, and listsMain reads the
 * listing that symbolStep's command prints, to find sources for leftOutLine to name.
 */
#include "build/Sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "build/Files.h"
#include "build/TableFolder.h"
#include "sys/Io.h"
#include "sys/Sha256.h"

namespace hostbuild {

namespace {

// Raised when the flags, the cache's layout or the check file change, so
// that no host built before is taken for one built now.
constexpr const char* kCacheVersion = "symtab host cache 3";

// The length in front keeps the bounds of the parts in the key: "ab" and "c" go in as 2:ab1:c, "a"
// and "bc" as 1:a2:bc. Without it both would be abc and share a key.
void addToKey(Sha256& key, std::string_view part) {
  const std::string length = std::to_string(part.size()) + ":";
  key.add(length);
  key.add(part);
}

void addCompiler(Sha256& key, const Build& build) {
  addToKey(key, kCacheVersion);
  for (const std::string& word : build.compiler) {
    addToKey(key, word);
  }
  // The command's words stay the same when the compiler behind them is replaced, so its identity
  // goes in as well. build.compiler must hold at least one word.
  addToKey(key, compilerIdentity(build.compiler[0]));
  for (const std::string& flag : commonFlags(build.sanitize)) {
    addToKey(key, flag);
  }
}

// Adds the host's sources `names`, by contents; an error when one cannot be
// read.
sys::Status addHostSources(Sha256& key, const std::string& hostSources,
                           const std::vector<const char*>& names) {
  // Only the contents go in, not the names, in the order of the list; reordering a caller's list
  // changes its key.
  for (const char* name : names) {
    const sys::Expected<std::string> text =
        sys::readFile(joinPath(hostSources, name), kFileReadLimit);
    if (!text) {
      return sys::fail("symtab-grade: cannot read " +
                           displayPath(joinPath(hostSources, name)),
                       text.error().code);
    }
    addToKey(key, *text);
  }
  return {};
}

// A line for each missing table file that the folder holds under a near
// name, so that a misspelt or misnamed file is found at a glance.
std::string nearNameLines(const std::string& dir, bool header, bool source) {
  std::string lines;
  for (const auto& [there, name] : {std::pair{header, "SymbolTable.h"},
                                    std::pair{source, "SymbolTable.cpp"}}) {
    // A file that is there needs no hint, so the folder is searched only for the missing one.
    const std::vector<std::string> near =
        there ? std::vector<std::string>() : nearNames(dir, name);
    for (const std::string& found : near) {
      lines += "symtab-grade: the folder has " + displayPath(found) +
               ": is it " + name + " misnamed?\n";
    }
  }
  return lines;
}

}  // namespace

// The lists run in parallel: contents[i] belongs to names[i] in every copy, and shareDirs needs an
// entry for each of shares. A host source that cannot be read ends the plan with an error.
sys::Expected<Plan> makePlan(const std::string& dir, const FolderCopy& copy,
                             const std::vector<FolderCopy>& shares,
                             const std::vector<std::string>& shareDirs,
                             const std::string& hostSources,
                             const Build& build) {
  Plan plan;
  plan.dir = dir;
  Sha256 key;
  addCompiler(key, build);
  // An unconfined build may have read what a confined one cannot.
  addToKey(key, build.box.confined ? "confined" : "unconfined");
  // Another reader may read the layout otherwise.
  addToKey(key, build.box.layoutProgram.empty()
                    ? std::string()
                    : compilerIdentity(build.box.layoutProgram));
  // A host source left off this list could change without changing the key, and a host built from
  // its old text would still match.
  if (sys::Status read =
          addHostSources(key, hostSources,
                         {kTableSide, kSharedSide, "HostServe.cpp",
                          "HostServe.h", "TableSide.h", "HostProtocol.h",
                          "ChainLayout.h", "ChainFollow.h", "ChainWalk.h"});
      !read) {
    return read.error();
  }
  // This second key covers the names and contents of the table's own files and nothing else, so a
  // new compiler or a changed share alters plan.key but not contentsKey.
  Sha256 contents;
  for (std::size_t i = 0; i < copy.names.size(); ++i) {
    const std::string& name = copy.names[i];
    addToKey(key, name);
    addToKey(key, copy.contents[i]);
    addToKey(contents, name);
    addToKey(contents, copy.contents[i]);
    // Only the table's own .cpp files become sources to compile; those of the shares below count
    // in the key alone.
    if (endsWith(name, ".cpp")) {
      plan.sources.push_back(name);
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
  plan.contentsKey = contents.hex();
  return plan;
}

// Leaves out the table's files, kTableSide and ChainLayout.h, so tables built with the same
// compiler and flags get the same key here.
sys::Expected<std::string> sharedSideKey(const std::string& hostSources,
                                         const Build& build) {
  Sha256 key;
  addCompiler(key, build);
  if (sys::Status read = addHostSources(
          key, hostSources,
          {kSharedSide, "HostServe.cpp", "HostServe.h", "TableSide.h",
           "HostProtocol.h", "ChainFollow.h", "ChainWalk.h"});
      !read) {
    return read.error();
  }
  return key.hex();
}

sys::Status tableFilesThere(const std::string& dir) {
  const bool header = isPlainFile(dir + "/SymbolTable.h");
  const bool source = isPlainFile(dir + "/SymbolTable.cpp");
  if (header && source) {
    return {};
  }
  std::string line =
      "symtab-grade: the table folder " + displayPath(dir) + " has no ";
  if (!header && !source) {
    line += "SymbolTable.h and no SymbolTable.cpp";
  } else {
    line += header ? "SymbolTable.cpp" : "SymbolTable.h";
  }
  line += "\n" + nearNameLines(dir, header, source);
  // lstat looks at the name itself, so a symbolic link is reported as one whatever it points to. A
  // name that is absent gets no line here.
  for (const char* name : {"SymbolTable.h", "SymbolTable.cpp"}) {
    struct stat info {};
    if (::lstat(joinPath(dir, name).c_str(), &info) == 0 &&
        !S_ISREG(info.st_mode)) {
      line +=
          std::string("symtab-grade: not copied for the build, ") +
          (S_ISLNK(info.st_mode) ? "a symbolic link" : "not a regular file") +
          ": " + name + "\n";
    }
  }
  return sys::fail(line);
}

// The last part of the path names the copy: /home/lib gives lib, a path without a slash is taken
// whole, and one that ends in a slash leaves nothing and becomes root.
std::string copyPlace(const std::string& scratch, const std::string& dir,
                      std::vector<std::string>& taken) {
  std::string base = dir.substr(dir.rfind('/') + 1);
  if (base.empty()) {
    base = "root";
  }
  std::string name = base;
  // A second folder called lib becomes lib-2 and a third lib-3. This holds only while the caller
  // passes the same `taken` for every copy in one scratch folder.
  for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end();
       ++n) {
    name = base + "-" + std::to_string(n);
  }
  taken.push_back(name);
  std::string place = scratch + "/tree/" + name;
  ::mkdir(place.c_str(), 0700);
  return place;
}

BuildStep symbolStep(const std::string& object, const std::string& source) {
  BuildStep step;
  // -P: one symbol a line, its name first; -g: external ones only, so a
  // static main of a namespace's is none.
  step.argv = {"nm", "-P", "-g", "--defined-only", object};
  step.what = "reading the symbols of " + source;
  return step;
}

// Expects the form symbolStep asks for, with the symbol's name at the start of its line.
bool listsMain(const std::string& listing) {
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) {
      end = listing.size();
    }
    // The space ends the name, so main_loop does not count, and position 0 rules out a name that
    // merely contains main.
    if (std::string_view(listing)
            .substr(start, end - start)
            .rfind("main ", 0) == 0) {
      return true;
    }
    // Steps past the newline; after a last line without one, this lies beyond the end and stops
    // the loop.
    start = end + 1;
  }
  return false;
}

// One file gives "it defines main: " and its name, several give "they define main: " with commas
// between; an empty list gives no line at all.
std::string leftOutLine(const std::vector<std::string>& leftOut) {
  if (leftOut.empty()) {
    return {};
  }
  std::string line = "symtab-grade: not compiled, since ";
  line += leftOut.size() == 1 ? "it defines" : "they define";
  line += " main: ";
  for (std::size_t i = 0; i < leftOut.size(); ++i) {
    line += (i == 0 ? "" : ", ") + displayPath(leftOut[i]);
  }
  return line + "\n";
}

}  // namespace hostbuild
