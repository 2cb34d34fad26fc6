// Where programs are: this one, and those PATH names.
#ifndef SYMTAB_SYS_PROCESS_H
#define SYMTAB_SYS_PROCESS_H

#include <optional>
#include <string>

#include "sys/Result.h"

namespace sys {

// The file this process runs (/proc/self/exe, resolved).
Expected<std::string> selfExe();

// The executable regular file that `name` names: itself when it has a '/',
// else the first on PATH (an empty entry is the current folder; no PATH is
// "/usr/bin:/bin"). Nothing when there is none.
std::optional<std::string> findInPath(const std::string& name);

}  // namespace sys

#endif  // SYMTAB_SYS_PROCESS_H
