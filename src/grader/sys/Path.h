// Paths as names: joined as given, never resolved.
#ifndef SYMTAB_SYS_PATH_H
#define SYMTAB_SYS_PATH_H

#include <string>

namespace sys {

// `folder`/`name`, with one '/' between them when `folder` ends in one
// already ("dir/" and "x" make "dir/x", as a user who typed "dir/" reads
// it). Not fs::path's operator/, which would drop `folder` for an absolute
// name: a name from outside stays a name inside the folder.
inline std::string joinPath(const std::string& folder,
                            const std::string& name) {
  if (!folder.empty() && folder.back() == '/') {
    return folder + name;
  }
  return folder + "/" + name;
}

}  // namespace sys

#endif  // SYMTAB_SYS_PATH_H
