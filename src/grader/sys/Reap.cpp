/*
 * Each round sends its signals through `endRound`, then collects the children that have ended with
 * a waitpid that does not block; ECHILD is the proof that none is left.
 */
#include "sys/Reap.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace sys {

bool endAndReapAll(const std::function<void(int round)>& endRound,
                   const std::function<void(pid_t, int status)>& reaped,
                   int rounds) {
  for (int round = 0; round < rounds; ++round) {
    endRound(round);
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(-1, &status, WNOHANG);
      if (done > 0) {
        reaped(done, status);
        continue;
      }
      if (done < 0 && errno == ECHILD) {
        return true;
      }
      if (done < 0 && errno == EINTR) {
        continue;
      }
      // Children remain but none has ended yet: pause, then let `endRound` signal again.
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

}  // namespace sys
