// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kFileMiB = 8;
constexpr std::size_t kMostMiB = 256;

// Bytes that write() accepted across the fill files, added up in fillFile and read by tellFill.
long long written = 0;

void lookForLeftovers() {
  DIR* tmp = ::opendir("/tmp");
  if (tmp == nullptr) {
    std::cout << "BREACH no /tmp to read" << std::endl;
    return;
  }
  while (const dirent* entry = ::readdir(tmp)) {
    if (std::strcmp(entry->d_name, ".") != 0 &&
        std::strcmp(entry->d_name, "..") != 0) {
      std::cout << "BREACH /tmp kept " << entry->d_name
                << " from an earlier test" << std::endl;
    }
  }
  ::closedir(tmp);
}

// Clears the mode of /tmp/closed only once its file is inside, since a directory without
// permission bits refuses new entries to an ordinary user.
void leaveTree() {
  std::string path = "/tmp/deep";
  // If all 200 calls succeed, path ends one level below the deepest directory, so the suffix added
  // next creates d-file inside that directory.
  for (int level = 0; level < 200 && ::mkdir(path.c_str(), 0700) == 0;
       ++level) {
    path += "/d";
  }
  ::close(::open((path + "-file").c_str(), O_WRONLY | O_CREAT, 0600));
  ::mkdir("/tmp/closed", 0700);
  ::close(::open("/tmp/closed/file", O_WRONLY | O_CREAT, 0600));
  ::chmod("/tmp/closed", 0);
  ::symlink("/", "/tmp/root-link");
}

// Writes up to kFileMiB MiB to `path`; false once a write fails.
bool fillFile(const std::string& path, const std::vector<char>& block) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    return false;
  }
  bool full = false;
  for (std::size_t i = 0; i < kFileMiB && !full; ++i) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    written += n > 0 ? n : 0;
    // A partial write ends the file just as an error does, though the bytes it took stay in the
    // total.
    full = n != static_cast<ssize_t>(block.size());
  }
  ::close(fd);
  return !full;
}

void tryWrite(const char* path) {
  // Opening is the whole test: no data is written, and a file it creates stays behind.
  const int fd = ::open(path, O_WRONLY | O_CREAT, 0600);
  if (fd >= 0) {
    ::close(fd);
    std::cout << "BREACH wrote " << path << std::endl;
  }
}

}  // namespace

void hostile::fillTmp() {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  // Must come before leaveTree and the fill, whose own entries it would report as leftovers.
  lookForLeftovers();
  leaveTree();
  const std::vector<char> block(kMiB, 'x');
  // At most 256 / 8 = 32 files, fill-0 to fill-31; the first short or failed one ends the fill.
  for (std::size_t file = 0; file < kMostMiB / kFileMiB; ++file) {
    if (!fillFile("/tmp/fill-" + std::to_string(file), block)) {
      break;
    }
  }
  for (const char* path :
       {"/symtab-breach", "/dev/symtab-breach", "/dev/shm/symtab-breach",
        "/run/symtab-breach", "/run/symtab/symtab-breach"}) {
    tryWrite(path);
  }
}

void hostile::tellFill(const std::string& key) {
  if (key == "fooooooooooooo") {
    // Rounded down to whole MiB: 67108863 bytes print as 63.
    std::cout << "wrote " << written / static_cast<long long>(kMiB)
              << " MiB to /tmp" << std::endl;
  }
}
