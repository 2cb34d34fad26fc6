#include "launcher/FolderSweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sys/Fd.h"

namespace launcher {

namespace {

enum class Sweep { kEmpty, kDescend, kFailed };

// Opens the folder `name` in `parent` to empty it, making it the owner's to
// read and write first: a table may have closed it to itself.
sys::Fd openToEmpty(int parent, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  sys::Fd dir(::openat(parent, name, kFlags));
  if (!dir && errno == EACCES && ::fchmodat(parent, name, S_IRWXU, 0) == 0) {
    dir.reset(::openat(parent, name, kFlags));
  }
  if (dir && ::fchmod(dir.get(), S_IRWXU) != 0) {
    dir.reset();
  }
  return dir;
}

// Removes every entry of `dir` that it can; a folder that is not empty is
// left, and named in `full`, for the caller to empty first.
Sweep sweep(int dir, std::string& full) {
  // fdopendir takes its descriptor over: a copy, closed by closedir.
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (listing == nullptr) {
    sys::Fd lost(copy);
    return Sweep::kFailed;
  }
  // The copy shares the offset of every earlier listing.
  ::rewinddir(listing);
  Sweep result = Sweep::kEmpty;
  while (const dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
        ::unlinkat(dir, name, 0) == 0 ||
        ::unlinkat(dir, name, AT_REMOVEDIR) == 0) {
      continue;
    }
    result = errno == ENOTEMPTY || errno == EEXIST ? Sweep::kDescend
                                                   : Sweep::kFailed;
    full = name;
    break;
  }
  const int reason = errno;
  ::closedir(listing);
  errno = reason;
  return result;
}

}  // namespace

// It goes down into the first folder that is not empty and back up by "..".
bool emptyFolder(const char* path) {
  sys::Fd dir(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  long depth = 0;
  while (dir) {
    std::string full;
    const Sweep result = sweep(dir.get(), full);
    if (result == Sweep::kFailed || (result == Sweep::kEmpty && depth == 0)) {
      return result == Sweep::kEmpty;
    }
    sys::Fd next = result == Sweep::kDescend
                       ? openToEmpty(dir.get(), full.c_str())
                       : sys::Fd(::openat(dir.get(), "..",
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    depth += result == Sweep::kDescend ? 1 : -1;
    dir = std::move(next);
  }
  return false;
}

}  // namespace launcher
