// Starting programs for the grader without a shell: the compiler for a table
// host, bubblewrap, the launcher, the grader itself for each submission of
// a class. Every argument is passed as it is, so a folder name is data,
// never a command.
#ifndef SYMTAB_SYS_SPAWN_H
#define SYMTAB_SYS_SPAWN_H

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/Privilege.h"
#include "sys/Result.h"

namespace sys {

struct SpawnOptions {
  // argv[0] is looked up on PATH when it has no '/'.
  std::vector<std::string> argv;
  // The child's environment, "NAME=value" each; unset, this process's.
  std::optional<std::vector<std::string>> env;
  // The child's descriptor `child` is this process's `parent`. Exactly
  // these are open in the child; every other one is closed.
  struct FdMap {
    int child;
    int parent;
  };
  std::vector<FdMap> fds;
  bool newSession = false;
  bool newProcessGroup = false;
  // setrlimit() of each: {RLIMIT_*, value} for a soft and hard limit
  // alike, {RLIMIT_*, soft, hard} for two.
  struct Limit {
    Limit(int _resource, rlim_t _value)
        : resource(_resource), soft(_value), hard(_value) {}
    Limit(int _resource, rlim_t _soft, rlim_t _hard)
        : resource(_resource), soft(_soft), hard(_hard) {}
    int resource;
    rlim_t soft;
    rlim_t hard;
  };
  std::vector<Limit> limits;
  // Every signal's action back to its default, and none blocked.
  bool resetSignals = true;
  // The folder the child starts in; this process's when empty.
  std::string workDir;
  // The user the child becomes (becomeIdentity) before beforeExec, since a
  // change of user clears what beforeExec may set (PR_SET_PDEATHSIG) and a
  // filter there may refuse the calls; nothing when unset. A failure stops
  // the child before exec, as beforeExec's does.
  std::optional<Identity> runAs;
  // Run in the child after fork, once the signals, descriptors and session
  // are set and before the limits (under which a sanitized parent's copy
  // may not map memory) and exec: for what only the child can do (a
  // seccomp filter, which must then allow setrlimit and exec). It may return
  // false, with errno set, to stop the child before exec; spawn() then
  // returns that errno. The child is a copy of one thread of this process:
  // keep it to what is safe there.
  std::function<bool()> beforeExec;
};

// Starts the program: its process id, or an Error (with errno) when it
// could not be started, exec's failure included.
Expected<pid_t> spawn(const SpawnOptions& options);

// Waits for the child `pid` to end: its wait status, as waitpid() gives it.
Expected<int> waitFor(pid_t pid);

// Has the kernel send `signal` to this process when the thread that made it
// ends, so that no child outlives a grader killed outright. Safe in a child
// after fork: its Error holds errno and no words, and allocates nothing.
Status dieWithParent(int signal);

// How a wait status reads. kShort: "exit status 3", "signal SIGSEGV";
// kEnded: "ended with exit status 3", "ended by signal SIGSEGV
// (Segmentation fault)". A negative status is "no status".
enum class WaitWording { kShort, kEnded };
std::string describeWaitStatus(int status,
                               WaitWording wording = WaitWording::kShort);

}  // namespace sys

#endif  // SYMTAB_SYS_SPAWN_H
