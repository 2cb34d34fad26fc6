// Where a submission's table is, one rule for every way of grading one (a
// folder given alone, each folder of a class, the autograder bundle's
// upload): the folder itself when it holds SymbolTable.h or SymbolTable.cpp,
// else the one folder inside it that does (a zipped folder unpacked). A
// path that can name no submission is refused before anything is built,
// with the reason a person can act on.
#ifndef SYMTAB_BUILD_TABLEFOLDER_H
#define SYMTAB_BUILD_TABLEFOLDER_H

#include <string>
#include <vector>

#include "sys/Result.h"

namespace hostbuild {

// The folder to build for the path given: `given` itself, or the one of its
// folders that holds a table file, joined to it. An error whose words (no
// program's prefix) say why `given` names no submission: it is not there, a
// file (its kind named: an archive is to be unpacked first), a folder that
// cannot be read, or one holding several folders that each hold a table.
[[nodiscard]] sys::Expected<std::string> tableFolder(const std::string& given);

// tableFolder(given), or `given` itself when that names no submission (its
// build then says why): for a path already checked, which may have changed.
inline std::string tableFolderOr(const std::string& given) {
  sys::Expected<std::string> found = tableFolder(given);
  return found ? *found : given;
}

// The entries of `dir` a person may have meant for `wanted` (SymbolTable.h
// or SymbolTable.cpp): the same name in another case, or a file of its kind
// (.h, .hpp, .hh, .hxx for the header; .cpp, .cc, .cxx, .c for the source)
// whose stem is the table's a typo or two away in any case; by name, none
// when the folder cannot be read.
std::vector<std::string> nearNames(const std::string& dir,
                                   const std::string& wanted);

// The distance between two names, by single-character insertions,
// deletions, substitutions and swaps of neighbours.
std::size_t editDistance(const std::string& a, const std::string& b);

}  // namespace hostbuild

#endif  // SYMTAB_BUILD_TABLEFOLDER_H
