// Starts table hosts, one for each part of the suite, and ends everything
// that each of them started: the grader's half of symtab-launcher.
//
// The grader does not fork hosts itself: it starts one launcher per graded
// table, the program symtab-launcher (src/grader/launcher/), and asks it
// over a socket to start each host and to end it (launcher/LauncherProtocol.h).
// Where bubblewrap can start, the launcher runs inside a sandbox as the
// first process of its own PID namespace, so the table cannot kill it and
// everything a host leaves behind can be ended with one kill(-1); the
// sandbox is paid for once per table. Elsewhere the launcher is a child
// subreaper, so whatever a host leaves behind becomes the launcher's to end.
//
// The launcher also keeps each host's CPU clock: it adds up the time of the
// processes that the part started and ends them all when the limit is spent.
// Each host is one process (see HostFilter.h), so its limits are the part's.
#ifndef SYMTAB_HOSTLAUNCHER_H
#define SYMTAB_HOSTLAUNCHER_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/LauncherProtocol.h"
#include "sys/BwrapPolicy.h"
#include "sys/Fd.h"
#include "sys/Privilege.h"
#include "sys/Result.h"
#include "sys/TaskGroup.h"

class HostLauncher {
 public:
  struct Settings {
    std::string hostPath;
    // The program symtab-launcher: when empty, the one beside this
    // program, or where it is installed (../lib/symtab/ from this one's
    // folder).
    std::string launcherPath;
    sys::SandboxMode sandbox = sys::SandboxMode::kAutomatic;
    launcher::HostLimits limits;
    // Whether the kernel counts a part's tasks where it can
    // (sys/TaskGroup.h); else, and where it cannot, the launcher does.
    bool kernelCount = true;
    // The user the hosts run as outside bubblewrap as root: a class's
    // submission's own; unset, the one sys::unprivilegedIdentity() finds.
    std::optional<sys::Identity> tableUser;
  };

  // Starts the launcher; an Error when it cannot start (or when the
  // sandbox is required and cannot start). With the sandbox on `automatic`
  // and unavailable, `notice` says so once.
  static sys::Expected<std::unique_ptr<HostLauncher>> open(
      const Settings& settings, std::string& notice);
  ~HostLauncher();
  HostLauncher(const HostLauncher&) = delete;
  HostLauncher& operator=(const HostLauncher&) = delete;

  // Starts a host on the given descriptors (standard input, output and
  // error, and the protocol's socket); false when the launcher has gone.
  bool startHost(int input, int output, int error, int channel);
  // The socket on which events arrive, for the caller's poll.
  int eventFd() const { return control.get(); }
  // Reads one event; `none` when the launcher has gone.
  launcher::LauncherEvent readEvent();
  // Ends every process of the running part and waits for the launcher to
  // say so; returns the host's wait status when it was not reported yet
  // through an `exited` event (-1 for none).
  int endPart();
  // The CPU time of the part that endPart() ended.
  std::uint32_t partCpuMilliseconds() const { return lastPartCpu; }
  // Whether the hosts run inside bubblewrap.
  bool sandboxed() const { return inSandbox; }
  // Whether the kernel bounds a part's tasks; else the launcher's count.
  bool kernelCounted() const { return kernelCount; }
  // Whether, outside bubblewrap, they run as an unprivileged user (the
  // grader being root).
  bool unprivileged() const { return static_cast<bool>(tableFolder); }
  // Whether the launcher is still there to start hosts.
  bool alive() const { return static_cast<bool>(control); }
  // The launcher's process id.
  pid_t launcherPid() const { return pid; }

  // Makes SIGINT, SIGTERM and SIGHUP end the launcher and the running
  // part, then the grader by `endGrader(signal)`, which must not return. The
  // handler only notes the signal and wakes the loops that wait on a part
  // (signalFd()); they, and the runner between parts, call endIfSignalled(),
  // which does the ending, with its waits, outside the handler.
  static void endOnSignals(void (*endGrader)(int));
  // Readable once an ending signal came: for the polls that wait on a part;
  // -1 before endOnSignals().
  static int signalFd();
  // After an ending signal: ends the launcher and all the part started, then
  // the grader. Returns when none came.
  static void endIfSignalled();

  // Makes this process the one that adopts what a lost launcher leaves
  // behind (see the destructor).
  static void adoptStrays();

  // In a copy of the grader made by fork(): `copy`, the grader's launcher,
  // is the grader's still, so it is let go without a word to it, and a
  // signal here ends this process's own launcher alone, woken through a
  // pipe of its own.
  static void leaveToParent(std::unique_ptr<HostLauncher> copy);

 private:
  HostLauncher() = default;
  // Starts the launcher in bubblewrap's sandbox, with what that bubblewrap
  // can do.
  static sys::Expected<std::unique_ptr<HostLauncher>> startAny(
      const Settings& settings, const std::string& launcher,
      const std::string& host, int taskFolder, std::string& notice);
  static sys::Expected<std::unique_ptr<HostLauncher>> startSandboxed(
      const std::string& bwrap, const std::string& launcher,
      const std::string& host, const launcher::HostLimits& limits,
      int taskFolder);
  // Starts `command` (the launcher, or bubblewrap's box around it) and
  // waits for the launcher's first word; as `runAs`, in `scratch`'s work
  // folder, when they are set.
  static sys::Expected<std::unique_ptr<HostLauncher>> startLauncher(
      const std::vector<std::string>& command,
      const launcher::HostLimits& limits, bool sandboxed, int taskFolder,
      const sys::UnprivilegedScratch* scratch = nullptr,
      const std::optional<sys::Identity>& runAs = std::nullopt);
  // Outside bubblewrap as root: the launcher and its hosts as an
  // unprivileged user, from copies of root's in a folder of their own.
  static sys::Expected<std::unique_ptr<HostLauncher>> startUnprivileged(
      const sys::Identity& who, const std::string& launcher,
      const std::string& host, const launcher::HostLimits& limits,
      int taskFolder);
  bool send(char tag, const int* fds, int fdCount);
  // The launcher is gone: nothing more is sent or read.
  void lose();

  // Without a sandbox a table can end the launcher; whatever the part
  // started then comes to the grader, which ends it.
  void endStrays() const;

  sys::Fd control;
  pid_t pid = -1;
  bool lost = false;  // the launcher went away by itself
  bool inSandbox = false;
  std::uint32_t lastPartCpu = 0;
  // bubblewrap's standard error, kept open (and unread once it started) so
  // that a late word of its own cannot end it by SIGPIPE.
  sys::Fd sandboxErrors;
  bool kernelCount = false;
  // The unprivileged launcher's folder, removed after the launcher ends.
  std::unique_ptr<sys::UnprivilegedScratch> tableFolder;
  // The grader's folder of this launcher's task groups; last, so that it
  // goes once the launcher has ended and removed them.
  std::optional<sys::TaskFolder> taskFolder;
};

#endif  // SYMTAB_HOSTLAUNCHER_H
