// Starts table hosts, one for each part of the suite, and ends everything
// that each of them started.
//
// The grader does not fork hosts itself: it starts one launcher per graded
// table, the grader's own program run with --serve-hosts, and asks it over a
// socket to start each host and to end it. Where bubblewrap can start, the
// launcher runs inside a sandbox as the first process of its own PID
// namespace, so the table cannot kill it and everything a host leaves behind
// can be ended with one kill(-1); the sandbox is paid for once per table.
// Elsewhere the launcher is a child subreaper, so whatever a host leaves
// behind becomes the launcher's to end.
//
// The launcher also keeps each host's CPU clock: it adds up the time of the
// processes that the part started and ends them all when the limit is spent.
// Each host is one process (see HostFilter.h), so its limits are the part's.
#ifndef SYMTAB_HOSTLAUNCHER_H
#define SYMTAB_HOSTLAUNCHER_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

enum class SandboxMode { kAutomatic, kOn, kOff };

struct HostLimits {
  std::uint32_t cpuMilliseconds = 10000;
  std::uint32_t memoryMegabytes = 1024;
  // What a part may write: the sandbox's writable folders hold this much
  // together, and no file may grow past it.
  std::uint32_t diskMegabytes = 64;
  // A sanitizer reserves terabytes of address space for its shadow, so a
  // sanitized host has the sanitizer's own limit on resident memory instead.
  bool sanitized = false;
};

// What the launcher tells the grader about the running host.
struct LauncherEvent {
  enum Kind : std::uint8_t {
    kNone,
    kStarted,    // the host runs
    kExited,     // the host ended; `status` is its wait status
    kOutOfTime,  // the part's processes spent the CPU limit and were ended
    kEnded,      // every process of the part has ended
    kFailed,     // the host could not be started; `status` is errno
  } kind = kNone;
  int status = 0;
  // With `ended`: the CPU time the part's processes spent.
  std::uint32_t cpuMilliseconds = 0;
};

class HostLauncher {
 public:
  struct Settings {
    std::string hostPath;
    // The program that serves as the launcher, symtab-grade: this program
    // itself when empty.
    std::string launcherPath;
    SandboxMode sandbox = SandboxMode::kAutomatic;
    HostLimits limits;
  };

  // Starts the launcher. Returns null, with the reason in `error`, when it
  // cannot start (or when the sandbox is required and cannot start). With
  // the sandbox on `automatic` and unavailable, `notice` says so once.
  static HostLauncher* open(const Settings& settings, std::string& error,
                            std::string& notice);
  ~HostLauncher();
  HostLauncher(const HostLauncher&) = delete;
  HostLauncher& operator=(const HostLauncher&) = delete;

  // Starts a host on the given descriptors (standard input, output and
  // error, and the protocol's socket); false when the launcher has gone.
  bool startHost(int input, int output, int error, int channel);
  // The socket on which events arrive, for the caller's poll.
  int eventFd() const { return control; }
  // Reads one event; `none` when the launcher has gone.
  LauncherEvent readEvent();
  // Ends every process of the running part and waits for the launcher to
  // say so; returns the host's wait status when it was not reported yet
  // through an `exited` event (-1 for none).
  int endPart();
  // The CPU time of the part that endPart() ended.
  std::uint32_t partCpuMilliseconds() const { return lastPartCpu; }
  // Whether the hosts run inside bubblewrap.
  bool sandboxed() const { return inSandbox; }
  // Whether the launcher is still there to start hosts.
  bool alive() const { return control >= 0; }

  // Ends the launcher and the running part at once: for the grader's
  // signal handlers, so it only makes async-signal-safe calls.
  static void endOnSignal();

  // Makes this process the one that adopts what a lost launcher leaves
  // behind (see the destructor).
  static void adoptStrays();

  // The launcher's side: serves the socket on descriptor 3 until it closes.
  // `hostPath` is the host to run; `sandboxed` tells whether this process is
  // the first of its own PID namespace.
  static int serve(const char* hostPath, bool sandboxed, HostLimits limits);

 private:
  HostLauncher() = default;
  // Starts the launcher in a sandbox of `bwrap`'s, with what that
  // bubblewrap can do; null, with the reason, when it cannot start.
  static HostLauncher* startSandboxed(const std::string& bwrap,
                                      const std::string& grader,
                                      const std::string& host,
                                      const HostLimits& limits,
                                      std::string& reason);
  // Runs bubblewrap's `command` and waits for the launcher in it.
  static HostLauncher* spawnSandbox(std::vector<std::string> command,
                                    const HostLimits& limits,
                                    std::string& reason);
  bool send(const void* message, std::size_t length, const int* fds,
            int fdCount);

  // Without a sandbox a table can end the launcher; whatever the part
  // started then comes to the grader, which ends it.
  void endStrays() const;

  int control = -1;
  pid_t pid = -1;
  bool lost = false;  // the launcher went away by itself
  bool inSandbox = false;
  std::uint32_t lastPartCpu = 0;
  // bubblewrap's standard error, kept open (and unread once it started) so
  // that a late word of its own cannot end it by SIGPIPE.
  int sandboxErrors = -1;
};

#endif  // SYMTAB_HOSTLAUNCHER_H
