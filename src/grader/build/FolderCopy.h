// The copy of a submission's folder that its build reads. A submission's
// sources are hostile: an #include or an .incbin can name any file the
// compiler can read. So the build reads only a copy of the folder's regular
// files, taken without following a link or opening a FIFO.
#ifndef SYMTAB_BUILD_FOLDERCOPY_H
#define SYMTAB_BUILD_FOLDERCOPY_H

#include <cstddef>
#include <string>
#include <vector>

#include "sys/Result.h"

// What copyFolder() caps.
constexpr std::size_t kCopiedFilesLimit = 256;
constexpr std::size_t kCopiedFileBytesLimit = std::size_t{1} << 20;
constexpr std::size_t kCopiedBytesLimit = std::size_t{8} << 20;

struct FolderCopy {
  // The files copied, sorted by name, and their contents.
  std::vector<std::string> names;
  std::vector<std::string> contents;
  // A line for each entry left out, naming it and saying why.
  std::string notes;
};

// Copies the regular files of `from` (at most kCopiedFilesLimit of them, each
// at most kCopiedFileBytesLimit, together at most kCopiedBytesLimit) into the
// empty folder `to`. Symbolic links, FIFOs, devices, sockets and folders are
// left out, each with a line, and never followed or opened. An error when
// the folder cannot be read or the copy written.
[[nodiscard]] sys::Expected<FolderCopy> copyFolder(const std::string& from,
                                                   const std::string& to);

#endif  // SYMTAB_BUILD_FOLDERCOPY_H
