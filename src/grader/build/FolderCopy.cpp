/*
 * Copies one level of a folder into an empty one, keeping the contents in memory as well.
 * copyFolder() lists and sorts the names, then takes each through a check of its kind, a bounded
 * read and a write to a new file. An entry that cannot be taken costs a line in the notes and the
 * copy goes on; failing to open the source or to write the copy ends it with an error. Entries are
 * reached through the open folder's descriptor, so replacing the folder's path midway does not
 * redirect the reads.
 */
#include "build/FolderCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "build/Files.h"
#include "sys/Fd.h"
#include "sys/Io.h"
#include "sys/Path.h"
#include "sys/Retry.h"

namespace {

// Entries of a folder looked at; the rest is said in one line.
constexpr std::size_t kEntriesLimit = 4096;

const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) {
    return "a symbolic link";
  }
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a regular file";
}

std::string leftOutLine(const std::string& name, const std::string& why) {
  return "symtab-grade: not copied for the build, " + why + ": " +
         displayPath(name) + "\n";
}

// The entry names of the open folder, sorted; `more` is set when there were
// more than kEntriesLimit.
std::vector<std::string> entryNames(DIR* folder, bool& more) {
  std::vector<std::string> names;
  more = false;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    // Stops at entry 4097. The names kept are the first that readdir gave, not the first by name,
    // since sorting comes after.
    if (names.size() == kEntriesLimit) {
      more = true;
      break;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The contents of the regular file `name` of the folder `dirFd`: opened
// without following a link and without waiting on a FIFO, then checked to be
// a regular file on that same descriptor, so a swap after the lstat gains
// nothing. The error's words say why it is left out.
sys::Expected<std::string> readEntry(int dirFd, const std::string& name) {
  const sys::Fd fd(
      ::openat(dirFd, name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    // O_NOFOLLOW makes open fail with ELOOP when the name is itself a link, so an entry turned
    // into one after the lstat gets the right words.
    return errno == ELOOP ? sys::fail("a symbolic link", ELOOP)
                          : sys::failErrno("unreadable");
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    // If fstat failed, the mode is still zero from the initialiser and kindOf() falls through to
    // "not a regular file".
    return sys::fail(kindOf(info.st_mode));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n =
        sys::retry([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) {
      return sys::failErrno("unreadable");
    }
    if (n == 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    // Counts what was really read, not the size fstat gave, so a file that grows meanwhile is
    // still bounded. Exactly 1 MiB passes, and the text can overshoot by at most one buffer before
    // it is dropped.
    if (text.size() > kCopiedFileBytesLimit) {
      return sys::fail("larger than 1 MiB");
    }
  }
}

// O_EXCL refuses a name that already exists, a link included, so nothing is overwritten; this is
// why the target folder must start empty.
sys::Status writeNew(const std::string& path, const std::string& text) {
  const sys::Fd fd(::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600));
  if (!fd) {
    return sys::failErrno("cannot create " + displayPath(path));
  }
  return sys::writeAll(fd.get(), text);
}

// The folder, closed when the copy is over.
struct OpenFolder {
  explicit OpenFolder(const std::string& path) : dir(::opendir(path.c_str())) {}
  ~OpenFolder() {
    if (dir != nullptr) {
      ::closedir(dir);
    }
  }
  // A copy would close the same DIR twice.
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  DIR* dir;
};

}  // namespace

sys::Expected<FolderCopy> copyFolder(const std::string& from,
                                     const std::string& to) {
  const OpenFolder folder(from);
  if (folder.dir == nullptr) {
    return sys::fail(std::strerror(errno), errno);
  }
  FolderCopy copy;
  bool more = false;
  const std::vector<std::string> names = entryNames(folder.dir, more);
  // Borrowed from the DIR, which closes it; it must not be closed here or used after `folder` is
  // gone.
  const int dirFd = ::dirfd(folder.dir);
  std::size_t bytes = 0;
  for (const std::string& name : names) {
    struct stat info {};
    // Describes a link itself and not its target, so links and FIFOs are turned away before
    // readEntry() would open them.
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      copy.notes += leftOutLine(name, std::strerror(errno));
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      copy.notes += leftOutLine(name, kindOf(info.st_mode));
      continue;
    }
    // Counts files copied, not entries seen, so folders and links use up none of the 256. The loop
    // goes on to give each later entry its own line.
    if (copy.names.size() == kCopiedFilesLimit) {
      copy.notes += leftOutLine(name, "past the first 256 files");
      continue;
    }
    sys::Expected<std::string> text = readEntry(dirFd, name);
    if (!text) {
      copy.notes += leftOutLine(name, text.error().what);
      continue;
    }
    // Goes on rather than stopping, since a smaller file may still fit: with 7.5 MiB copied, a 1
    // MiB file is left out and a later one of 0.25 MiB is taken.
    if (bytes + text->size() > kCopiedBytesLimit) {
      copy.notes += leftOutLine(name, "past 8 MiB of files");
      continue;
    }
    if (const sys::Status written = writeNew(sys::joinPath(to, name), *text);
        !written) {
      // Unlike an unreadable entry, this ends the whole copy; the files written so far stay in
      // `to` for the caller to remove.
      return sys::fail("cannot copy " + displayPath(name) + ": " +
                           std::strerror(written.error().code),
                       written.error().code);
    }
    bytes += text->size();
    // Added together and only after the write, so names[i] and contents[i] belong to the same
    // copied file.
    copy.names.push_back(name);
    copy.contents.push_back(std::move(*text));
  }
  if (more) {
    copy.notes +=
        "symtab-grade: not copied for the build: the folder's entries "
        "past its first 4096\n";
  }
  return copy;
}
