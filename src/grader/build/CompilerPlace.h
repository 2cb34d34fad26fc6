// Where a build's compiler really lives, so that the build's box shows the
// system's folders and nothing of the teacher's: the driver that PATH names
// is followed through its links, and the programs it runs (cc1plus, the
// assembler, the linker) are asked of it with -print-prog-name, so that a
// wrapper script in a home folder, or a compiler installed under one, is
// seen for what it is. A compiler outside the system's folders is used only
// from a folder the teacher names (--compiler-dir), bound read-only, and
// never one that holds what the box must hide.
#ifndef SYMTAB_BUILD_COMPILERPLACE_H
#define SYMTAB_BUILD_COMPILERPLACE_H

#include <string>
#include <vector>

#include "build/BuildBox.h"

namespace hostbuild {

struct CompilerPlace {
  // The driver's real path; empty when PATH has no such program.
  std::string driver;
  // The driver and the programs it runs that lie outside the system's
  // folders, each by its real path.
  std::vector<std::string> outside;
};

// Finds `program` (argv[0] of the build's compiler, with `words` its own
// words after it) and asks it, unconfined and under `limits`, where its
// programs are.
CompilerPlace locateCompiler(const std::vector<std::string>& compiler,
                             const BuildLimits& limits);

// A folder --compiler-dir must not hold, and what it is ("the cache").
struct KeptFolder {
  std::string path;
  std::string what;
};

// Empty when the compiler may run in the box: nothing of it outside the
// system's folders, or all of that inside `compilerDir` (a real path),
// which holds none of `kept` and no home folder; else the one line that
// says why not.
std::string compilerRefusal(const CompilerPlace& place,
                            const std::string& compilerDir,
                            const std::vector<KeptFolder>& kept);

// Whether `path` is `folder` or lies inside it.
bool inFolder(const std::string& path, const std::string& folder);

}  // namespace hostbuild

#endif  // SYMTAB_BUILD_COMPILERPLACE_H
