// The compilers running now, for a signal to the grader. Every compiler a
// build starts leads a process group of its own, held here while it runs;
// stopBuildsOnSignals()' handler ends each, so a grader that is interrupted
// leaves no compiler behind.
#ifndef SYMTAB_BUILD_BUILDGROUPS_H
#define SYMTAB_BUILD_BUILDGROUPS_H

#include <sys/types.h>

#include <cstddef>

// Where a running compiler's group is held; kNoGroupSlot when every slot was
// taken.
using GroupSlot = std::size_t;
constexpr GroupSlot kNoGroupSlot = 1024;

// Holds the group `group` (a compiler just started) until releaseGroup().
[[nodiscard]] GroupSlot holdGroup(pid_t group);

// For a compiler in the box, the first process of the box's PID namespace:
// ending it ends the namespace, and bubblewrap, which reaps it, only then
// exits, so that no process of the box outlives bubblewrap's end.
void holdBoxOfGroup(GroupSlot slot, pid_t box);

void releaseGroup(GroupSlot slot);

// Makes SIGINT, SIGTERM and SIGHUP end every running build's compilers and
// be noted, so the build returns, its scratch folder is removed, and the
// caller then ends with buildStopSignal().
void stopBuildsOnSignals();

// The signal that stopped the builds; 0 when none did.
int buildStopSignal();

#endif  // SYMTAB_BUILD_BUILDGROUPS_H
