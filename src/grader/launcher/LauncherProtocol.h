// What the grader (run/HostLauncher) and symtab-launcher say to each other.
//
// The grader starts the launcher with its arguments (launcherArguments) and
// one end of a SOCK_SEQPACKET socket pair as its descriptor 3. On it the
// launcher first says kReady; then each datagram of the grader's is one
// request: kStart with the host's four descriptors (standard input, output
// and error, and the host's protocol socket) in SCM_RIGHTS, or kEnd. The
// launcher answers with EventMessage datagrams. Both ends are built from
// this header into programs of the same build, so a message is its bytes as
// they stand.
#ifndef SYMTAB_LAUNCHERPROTOCOL_H
#define SYMTAB_LAUNCHERPROTOCOL_H

#include <cstdint>
#include <string>
#include <vector>

#include "sys/Result.h"

namespace launcher {

struct HostLimits {
  std::uint32_t cpuMilliseconds = 10000;
  std::uint32_t memoryMegabytes = 1024;
  // What a part may write: the sandbox's writable folders hold this much
  // together, and no file may grow past it.
  std::uint32_t diskMegabytes = 64;
  // The threads and processes a part may run at once.
  std::uint32_t maxTasks = 64;
  // A sanitizer reserves terabytes of address space for its shadow, so a
  // sanitized host has the sanitizer's own limit on resident memory instead.
  bool sanitized = false;
};

// What the launcher tells the grader about the running part.
struct LauncherEvent {
  enum Kind : std::uint8_t {
    kNone,          // no event: the launcher has gone
    kExited,        // the host ended; `status` is its wait status (said once)
    kOutOfTime,     // the part's processes spent the CPU limit and were ended
    kEnded,         // every process of the part has ended (answers kEnd)
    kFailed,        // the host could not be started; `status` is errno
    kTooManyTasks,  // the part ran more than its bound of tasks at once
                    // and was ended; `status` is the bound
    kTooManyFiles,  // the part made more files in /tmp than it may and
                    // was ended; `status` is the bound
  } kind = kNone;
  int status = 0;
  // With `ended`: the CPU time the part's processes spent.
  std::uint32_t cpuMilliseconds = 0;
};

// The tags of the datagrams.
constexpr char kStart = 'S';  // grader: with the host's four descriptors
constexpr char kEnd = 'E';    // grader: end the part
constexpr char kReady = 'R';  // launcher: its first word
constexpr char kEvent = 'V';  // launcher: a LauncherEvent

// kReady's status: which count bounds a part's tasks.
constexpr int kLauncherCount = 0;  // the launcher's, on each tick
constexpr int kKernelCount = 1;    // the kernel's, in a group per part

// The files and folders a part's /tmp may hold: far more than a sound table
// makes, far fewer than the kernel memory of a tmpfs without a bound.
constexpr unsigned long kMaxTmpFiles = 16384;

// The descriptors that come with kStart, in this order.
constexpr int kStartFds = 4;

// The launcher's socket, in its own process.
constexpr int kSocketFd = 3;

struct EventMessage {
  char tag;
  launcher::LauncherEvent::Kind kind;
  int status;
  std::uint32_t cpuMilliseconds;
};

// What the launcher is started with.
struct Arguments {
  std::string hostPath;
  launcher::HostLimits limits;
  // Whether the launcher is the first process of its own PID namespace.
  bool sandboxed = false;
  // The grader's folder of task groups (sys/TaskGroup.h), open in the
  // launcher; -1 when the kernel keeps no count here.
  int taskFolderFd = -1;
};

// The launcher's command line for `program`: PROGRAM HOST CPU-MS MEMORY-MB
// DISK-MB SANITIZED SANDBOXED MAX-TASKS TASK-FOLDER-FD, SANITIZED and
// SANDBOXED 0 or 1, TASK-FOLDER-FD "-" for none.
std::vector<std::string> launcherArguments(const std::string& program,
                                           const Arguments& arguments);

// The launcher's reading of that command line; an Error naming the word
// that is wrong.
sys::Expected<Arguments> parseArguments(const std::vector<std::string>& argv);

}  // namespace launcher

#endif  // SYMTAB_LAUNCHERPROTOCOL_H
