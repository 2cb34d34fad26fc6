// A table's layout, read from its header by symtab-layout (libclang) in the
// build's box: which of SymbolTable's members is the bucket array and which
// of Node's are key and value, whatever they are called. What the reader
// writes is the submission's code at work, so it is checked word by word
// here and turned into the -D flags that name the members to the host's
// table side (host/ChainReader.h), which checks their types again.
#ifndef SYMTAB_BUILD_LAYOUT_H
#define SYMTAB_BUILD_LAYOUT_H

#include <string>
#include <vector>

#include "build/BuildSteps.h"
#include "build/Compile.h"

namespace hostbuild {

struct Layout {
  // The chains can be walked by the names found.
  bool read = false;
  // Why not, in words, when !read.
  std::string why;
  // Why no key's bucket is checked with the table's hashFunction, when the
  // chains are read but it cannot be asked.
  std::string placementWhy;
  // The flags of TableHost.cpp's compile; none when the reader did not run,
  // so that the host falls back to the interface's names.
  std::vector<std::string> defines;
};

// symtab-layout beside this program, else where it is installed, else in
// the build tree; empty when none is there.
std::string layoutProgram();

// The reader's run on the copy's SymbolTable.h, writing to `answer`.
BuildStep layoutStep(const Build& build, const std::string& program,
                     const std::string& answer);

// The layout from the reader's `answer`; anything it does not expect reads
// as a layout that could not be read.
Layout parseLayout(const std::string& answer);

}  // namespace hostbuild

#endif  // SYMTAB_BUILD_LAYOUT_H
