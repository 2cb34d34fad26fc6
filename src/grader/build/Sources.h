// Which files a host is built from: the table folder's .cpp files but those
// whose object defines main (a student's own driver), the host's two parts,
// and the keys of the cache that name what a build read.
#ifndef SYMTAB_BUILD_SOURCES_H
#define SYMTAB_BUILD_SOURCES_H

#include <string>
#include <vector>

#include "build/BuildSteps.h"
#include "build/Compile.h"
#include "build/FolderCopy.h"

namespace hostbuild {

// The host's part built with each table's header, and the units of the
// part built once for every table (see host/TableSide.h): kSharedSide, with
// main, comes first.
constexpr const char* kTableSide = "TableHost.cpp";
constexpr const char* kSharedSide = "HostMain.cpp";
constexpr const char* kSharedUnits[] = {kSharedSide, "HostServe.cpp"};

struct Plan {
  std::string dir;                   // absolute
  std::vector<std::string> sources;  // the folder's .cpp files, by name
  std::string notes;                 // the entries not copied
  std::string key;
  // The SHA-256 of the folder's files alone, by name and contents: what a
  // seed of the submission's own is drawn from, the same on any compiler.
  std::string contentsKey;
};

// The plan and its key from the copy of the folder `dir`: every file
// copied, by name and contents, whatever its name, since an #include can
// name any of them. An error when a host source cannot be read.
[[nodiscard]] sys::Expected<Plan> makePlan(
    const std::string& dir, const FolderCopy& copy,
    const std::vector<FolderCopy>& shares,
    const std::vector<std::string>& shareDirs, const std::string& hostSources,
    const Build& build);

// The key of the host's shared part: the compiler, the flags and the
// sources it is compiled from; an error when one cannot be read.
[[nodiscard]] sys::Expected<std::string> sharedSideKey(
    const std::string& hostSources, const Build& build);

// Whether the folder holds the table's two files as regular files; else an
// error whose words are the lines to show: the line that says which is
// missing, then one naming a link or other entry in their place.
[[nodiscard]] sys::Status tableFilesThere(const std::string& dir);

// A new folder in `scratch`/tree named as `dir` is (or, when that name is
// taken, with a number added), for the copy of `dir`.
std::string copyPlace(const std::string& scratch, const std::string& dir,
                      std::vector<std::string>& taken);

// The step that lists the external symbols that `object` defines (nm, run
// as a compiler is, in the box and under the build's limits: an object file
// is the table's output too).
BuildStep symbolStep(const std::string& object, const std::string& source);

// Whether a symbol step's listing (nm's portable format, one symbol a line,
// its name first) holds main: the object is then a program of its own.
bool listsMain(const std::string& listing);

// The line that names the files left out since they define main; empty for
// none.
std::string leftOutLine(const std::vector<std::string>& leftOut);

}  // namespace hostbuild

#endif  // SYMTAB_BUILD_SOURCES_H
