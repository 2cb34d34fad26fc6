#include "sys/Fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sys {

void Fd::reset(int next) {
  // Not retried on EINTR: Linux has closed the descriptor either way, and a
  // second close could close one another thread just opened.
  if (fd >= 0 && fd != next) {
    ::close(fd);
  }
  fd = next;
}

Expected<std::pair<Fd, Fd>> makePipe(int flags) {
  int ends[2];
  if (::pipe2(ends, flags | O_CLOEXEC) != 0) {
    return failErrno("cannot make a pipe");
  }
  return std::make_pair(Fd(ends[0]), Fd(ends[1]));
}

Expected<std::pair<Fd, Fd>> makeSocketPair(int type) {
  int ends[2];
  if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends) != 0) {
    return failErrno("cannot make a socket pair");
  }
  return std::make_pair(Fd(ends[0]), Fd(ends[1]));
}

}  // namespace sys
