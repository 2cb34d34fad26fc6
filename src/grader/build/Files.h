// The files and folders of a build: paths as names, never resolved, and the
// folders a build makes and removes.
#ifndef SYMTAB_BUILD_FILES_H
#define SYMTAB_BUILD_FILES_H

#include <string>
#include <string_view>

#include "sys/Path.h"

// `path` made absolute against the current folder, without resolving
// symbolic links, with "." components and repeated or trailing '/' removed.
std::string absolutePath(const std::string& path);

// `path` as one line of a message: control characters as C escapes.
std::string displayPath(std::string_view path);

// The build's own helpers, in a namespace of their own: the grader's other
// files have helpers of these names.
namespace hostbuild {

using sys::joinPath;

bool endsWith(std::string_view text, std::string_view end);

// A regular file, or a link to one.
bool isRegularFile(const std::string& path);

// A regular file itself, not a link to one.
bool isPlainFile(const std::string& path);

// The most the build reads of a file of its own (a host source, a digest,
// the copied header): far past any of them, and a bound on a file that was
// swapped for a larger one.
constexpr std::size_t kFileReadLimit = std::size_t{16} << 20;

// Removes `path` and, for a folder, all it holds, following no link.
void removeTree(const std::string& path);

// A folder made for one build, build-PID-XXXXXX, with tree/ for the copies
// of the table's folder and of the shared ones, each under its own base
// name, so that "../NAME/" still reaches a shared sibling without a box, and
// out/ (and out/tmp/) for what the compiler writes; removed with what it
// holds when the build is over. Only this build writes into it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& parent);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string path;  // empty when it could not be made
};

}  // namespace hostbuild

#endif  // SYMTAB_BUILD_FILES_H
