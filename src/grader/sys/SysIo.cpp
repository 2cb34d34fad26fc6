/*
 * Drains a descriptor in chunks of up to 64 KiB, retrying on EINTR. A failed or empty non-blocking
 * read gives 0, and an end met after some bytes shows on the next call.
 */
#include "sys/SysIo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sysio {

long readAvailable(int fd, std::string& into, std::size_t limit) {
  char buffer[65536];
  std::size_t total = 0;
  while (total < limit) {
    const ssize_t n =
        ::read(fd, buffer, std::min(sizeof buffer, limit - total));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0 && total == 0) {
      return -1;
    }
    if (n <= 0) {
      break;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    total += static_cast<std::size_t>(n);
  }
  return static_cast<long>(total);
}

}  // namespace sysio
