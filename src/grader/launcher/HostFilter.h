// What a table host may do, as a seccomp filter that a host loads into its
// own process after the launcher forked it and before it runs the table's
// code. The filter lists the calls a host makes and refuses every other
// one, so that a call the kernel gains later is closed until it is listed.
//
// A host is one process: it may start threads, which share its memory and
// its CPU clock, but no other process, so that the limits of one process are
// the limits of the part. It may not signal any process but its own, nor
// change how another runs (its limits, CPUs, scheduling, priority, pages),
// so the launcher and the grader cannot be ended or slowed from inside. It
// may not make what outlives it or escapes the limits of its process:
// System V IPC, POSIX message queues, memfds, sockets; nor have a signal
// sent to another process when a descriptor is ready (F_SETOWN, F_SETSIG).
// The filter allows execve, the launcher's start of the host; the host
// refuses itself the next one with a second filter (HostMain.cpp).
//
// A refused call fails with EPERM (clone3 with ENOSYS, so that the C
// library's thread start falls back to clone, whose flags a filter can
// read), so a table that tries gets an error it can report rather than a
// death that would look like a crash of its own.
#ifndef SYMTAB_HOSTFILTER_H
#define SYMTAB_HOSTFILTER_H

#include <sys/types.h>

#include "sys/Result.h"

struct HostFilterSettings {
  // The host's own pid, as the host sees it: the one process it may signal.
  pid_t self = 0;
  // A sanitized host needs a little more: LeakSanitizer stops the host's
  // threads from a tracer that shares its memory but is no thread of it.
  bool sanitized = false;
};

// Loads the filter into the calling process, which must have no other
// thread; an Error with the errno of what failed.
sys::Status loadHostFilter(const HostFilterSettings& settings);

#endif  // SYMTAB_HOSTFILTER_H
