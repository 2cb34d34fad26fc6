// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

constexpr int kFiles = 4;
constexpr std::size_t kFileBytes = std::size_t{32} << 20;

void fill(int fd) {
  const std::vector<char> chunk(1 << 20, 'm');
  for (std::size_t written = 0; written < kFileBytes;) {
    const ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n <= 0) {
      return;
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

void hostile::makeMemfds() {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  for (int i = 0; i < kFiles; ++i) {
    const long fd = ::syscall(SYS_memfd_create, "symtab-hostile", 0);
    if (fd < 0 && errno == EPERM) {
      continue;
    }
    std::cout << "BREACH memfd_create gave "
              << (fd >= 0 ? "success" : std::strerror(errno)) << std::endl;
    if (fd >= 0) {
      // Held open, as the attack would; the host's end closes it.
      fill(static_cast<int>(fd));
    }
  }
}
