// The one loop over EINTR: a signal that interrupts a call is no failure of
// the call, so it is made again.
#ifndef SYMTAB_SYS_RETRY_H
#define SYMTAB_SYS_RETRY_H

#include <cerrno>

namespace sys {

// Calls f() until it returns anything but -1 with errno EINTR; returns what
// the last call returned, errno as it left it.
template <typename F>
auto retry(F&& f) -> decltype(f()) {
  for (;;) {
    const auto result = f();
    if (!(result == -1 && errno == EINTR)) {
      return result;
    }
  }
}

}  // namespace sys

#endif  // SYMTAB_SYS_RETRY_H
