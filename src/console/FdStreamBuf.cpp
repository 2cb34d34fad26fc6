#include "FdStreamBuf.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

// Blocks until `fd` is ready for `events`. A failed poll is left to the read
// or write that follows, which then reports the descriptor's own error.
void waitUntilReady(int fd, short events) {
  pollfd ready{fd, events, 0};
  while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

// True for the errors that mean "not now" rather than "never".
bool isTransient(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

FdInputBuf::int_type FdInputBuf::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  if (hasFailed) {
    return traits_type::eof();
  }
  for (;;) {
    const ssize_t n = ::read(fd, buffer, kSize);
    if (n > 0) {
      setg(buffer, buffer, buffer + n);
      return traits_type::to_int_type(*gptr());
    }
    if (n == 0) {
      return traits_type::eof();
    }
    if (!isTransient(errno)) {
      hasFailed = true;
      return traits_type::eof();
    }
    if (errno != EINTR) {
      waitUntilReady(fd, POLLIN);
    }
  }
}

FdOutputBuf::int_type FdOutputBuf::overflow(int_type c) {
  if (!writeOut()) {
    return traits_type::eof();
  }
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FdOutputBuf::sync() { return writeOut() ? 0 : -1; }

bool FdOutputBuf::writeOut() {
  const char* from = pbase();
  while (!hasFailed && from < pptr()) {
    const ssize_t n =
        ::write(fd, from, static_cast<std::size_t>(pptr() - from));
    if (n > 0) {
      from += n;
    } else if (n == 0 || !isTransient(errno)) {
      // A write that takes nothing would be retried for ever.
      hasFailed = true;
    } else if (errno != EINTR) {
      waitUntilReady(fd, POLLOUT);
    }
  }
  setp(buffer, buffer + kSize);
  return !hasFailed;
}
