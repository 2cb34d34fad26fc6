// Ending every process a part or a build left: what the launcher does at
// the end of each part, and the grader when a launcher outside the box is
// lost.
#ifndef SYMTAB_SYS_REAP_H
#define SYMTAB_SYS_REAP_H

#include <sys/types.h>

#include <functional>

namespace sys {

// Calls `endRound(round)` to send its signals, then reaps every child that
// has ended (`reaped` hears each with its wait status), round after round,
// 200 µs apart, until this process has no child at all. Every process it
// started is its descendant, by birth or, as a subreaper, by adoption once
// its parent ended: none is left then. False when children were still left
// after `rounds` rounds.
bool endAndReapAll(const std::function<void(int round)>& endRound,
                   const std::function<void(pid_t, int status)>& reaped,
                   int rounds = 10000);

}  // namespace sys

#endif  // SYMTAB_SYS_REAP_H
