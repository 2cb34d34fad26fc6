// The WebAssembly objects of the page on a student's table (make web
// TABLE=dir). The table's sources are hostile, and so is its header, which
// the page's own sources include: every compile of the page's build reads
// it. So each one runs as a host's build does: on a copy of the folder's
// regular files, in the build's box and under its limits, with nothing of
// the machine's but the system and our own sources in view. The link that
// follows reads only the objects.
#ifndef SYMTAB_PAGE_PAGEOBJECTS_H
#define SYMTAB_PAGE_PAGEOBJECTS_H

#include <string>
#include <vector>

#include "build/BuildBox.h"
#include "build/Layout.h"
#include "sys/BwrapPolicy.h"
#include "sys/Result.h"

namespace page {

struct PageBuild {
  // The student's folder, as given.
  std::string tableDir;
  // Folders every table may include from (as symtab-grade's --build-share
  // names them), copied and seen read-only at their own paths.
  std::vector<std::string> shareDirs;
  // Our sources, seen read-only at their own paths: the grader's and the
  // console's headers and the page's binding.
  std::vector<std::string> ourFolders;
  // The page's own sources, compiled against the table's header.
  std::vector<std::string> pageSources;
  // An empty folder of the build's: the copy, the objects, the box's tmp.
  std::string workDir;
  // The compiler's command and the flags of every compile.
  std::vector<std::string> compiler;
  std::vector<std::string> flags;
  // The program that lists an object's symbols as nm -P does (emnm for
  // em++), by which a table's source that defines main is left out as the
  // grader leaves it out; empty to keep every object.
  std::string symbolLister;
  // A native compiler and its flags, which build `probeSource` with the
  // table's sources that the page links, to be run in the box where it is
  // confined: what the table's hashFunction gives natively, which the page
  // compares with its own (web/binding/HashProbe.h). Empty for none.
  std::vector<std::string> nativeCompiler;
  std::string probeSource;
  // The layout reader (build/Layout.h), which names the chains' members to
  // the page's sources as it does to the host's table side; empty for none,
  // and the page's reader then takes the interface's names.
  std::string layoutProgram;
  sys::SandboxMode sandbox = sys::SandboxMode::kAutomatic;
  BuildLimits limits;
};

// One object built, in the order the link takes them: the page's sources
// first, then the table's.
struct PageObject {
  std::string path;
  // The source compiled, where the compiler sees it.
  std::string unit;
  // The table's source it came from, as a message shows a name; empty for
  // one of the page's own.
  std::string tableSource;
};

struct PageObjects {
  // The objects to link: the page's, and the table's but those that define
  // main.
  std::vector<PageObject> objects;
  // The table's sources left out since they define main, as messages name
  // them.
  std::vector<std::string> leftOut;
  // The table's layout as the reader found it, with why the chains cannot
  // be read when they cannot.
  hostbuild::Layout layout;
  // The native probe's answer (HashProbe.h); empty when it did not run, and
  // `probeWhy` then says why, in words.
  std::string nativeHomes;
  std::string probeWhy;
  // What the build has to say though it succeeded: the copy's left-out
  // entries, where it ran unconfined, the compilers' warnings.
  std::string messages;
};

// Copies the table's folder into build.workDir and compiles the page's
// sources and the copy's .cpp files there, in the box. An error holds every
// line the teacher needs: the compilers' messages and why the build failed.
[[nodiscard]] sys::Expected<PageObjects> buildPageObjects(
    const PageBuild& build);

}  // namespace page

#endif  // SYMTAB_PAGE_PAGEOBJECTS_H
