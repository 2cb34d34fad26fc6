// The grader's one owner of a descriptor: whatever holds an Fd closes it,
// once, and nothing else closes it.
#ifndef SYMTAB_SYS_FD_H
#define SYMTAB_SYS_FD_H

#include <utility>

#include "sys/Result.h"

namespace sys {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int _fd) : fd(_fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd; }
  explicit operator bool() const { return fd >= 0; }
  // Gives the descriptor up, unclosed, to the caller.
  int release() { return std::exchange(fd, -1); }
  // Closes the descriptor held, if any, and holds `next`.
  void reset(int next = -1);

 private:
  int fd = -1;
};

// A pipe, {read end, write end}, close-on-exec always: a child gets only
// the descriptors that its SpawnOptions::fds name. `flags` adds to that,
// e.g. O_NONBLOCK.
Expected<std::pair<Fd, Fd>> makePipe(int flags = 0);

// A connected pair of Unix sockets of `type` (SOCK_STREAM, SOCK_SEQPACKET,
// with SOCK_NONBLOCK if wanted), close-on-exec always.
Expected<std::pair<Fd, Fd>> makeSocketPair(int type);

}  // namespace sys

#endif  // SYMTAB_SYS_FD_H
