// `symtab-grade --new-table DIR`: a starting folder for a student's table,
// the interface the suite calls and bodies that build (see starter/),
// copied from where symtab installs it into a folder the student names.
#ifndef SYMTAB_NEWTABLE_H
#define SYMTAB_NEWTABLE_H

#include <iosfwd>
#include <string>

#include "sys/Result.h"

// The folder of the starting table's files: <the program's folder>/<relative
// path to the installed data folder>/symtab/starter when it holds
// SymbolTable.h, else the source tree's src/grader/starter; an error naming
// both when neither is there.
[[nodiscard]] sys::Expected<std::string> findStarterSources();

// Writes the starting table's SymbolTable.h and SymbolTable.cpp from
// `starterDir` into `dir`, made with its parents when absent, and says so on
// `out`. Writes nothing, and says why on `err`, when either file is there
// already (whatever it is: a file, a folder, a link) or cannot be made.
// Returns the program's exit status: 0 when written, else 1.
int writeNewTable(const std::string& dir, const std::string& starterDir,
                  std::ostream& out, std::ostream& err);

#endif  // SYMTAB_NEWTABLE_H
