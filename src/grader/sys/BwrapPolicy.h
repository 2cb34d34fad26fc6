// A bubblewrap box as data: what it shares of the machine, what it mounts
// and where, which namespaces it leaves, where it starts. Both of the
// grader's boxes, the build's and the table hosts', are built as a policy
// and turned into bubblewrap's words in one place.
#ifndef SYMTAB_SYS_BWRAPPOLICY_H
#define SYMTAB_SYS_BWRAPPOLICY_H

#include <cstdint>
#include <string>
#include <vector>

// Whether the grader's boxes are used: where bubblewrap can start (the
// default), always (refusing to go on without one), or never.
enum class SandboxMode { kAutomatic, kOn, kOff };

namespace sys {

struct BwrapPolicy {
  struct Mount {
    enum Kind {
      kRoBind,     // source read-only at target
      kRoBindTry,  // the same, nothing when source is missing
      kBind,       // source writable at target
      kDevBind,    // source, a device, at target
      kSymlink,    // target a link to source
      kDir,        // an empty folder at target
      kTmpfs,      // a private tmpfs at target, of sizeBytes when not 0
      kProc,       // the box's own /proc at target
      kDev,        // a minimal /dev at target
      kRemountRo,  // target, mounted earlier, made read-only
    } kind;
    std::string source;
    std::string target;
    std::uint64_t sizeBytes = 0;
  };

  // In order: a later mount lies over an earlier one.
  std::vector<Mount> mounts;
  // Every namespace bubblewrap can leave (--unshare-all): no network, no
  // other process, IPC or host name of the machine's.
  bool unshareAll = true;
  // No user namespace for anything in the box (bubblewrap 0.8).
  bool disableUserns = false;
  // The command is the box's first process, reaped by bubblewrap, with no
  // init of bubblewrap's between them.
  bool asPid1 = true;
  // The folder the command starts in; "/" when empty.
  std::string chdir;
  // Descriptor on which bubblewrap says the box's first pid; -1 for none.
  int infoFd = -1;

  // The system's programs and libraries read-only: /usr, and /bin, /sbin,
  // /lib... as this machine has them, folders or links into /usr; then each
  // of `etcFiles` where it exists.
  void addSystemFolders(const std::vector<std::string>& etcFiles);
  void add(Mount::Kind kind, std::string source, std::string target) {
    mounts.push_back({kind, std::move(source), std::move(target)});
  }
  void addTmpfs(std::string target, std::uint64_t sizeBytes) {
    mounts.push_back({Mount::kTmpfs, {}, std::move(target), sizeBytes});
  }

  // bubblewrap's command line: `bwrap`, the policy's words, "--", then
  // `command`. The box has no capabilities, a session of its own, and ends
  // with its parent.
  std::vector<std::string> argv(const std::string& bwrap,
                                const std::vector<std::string>& command) const;
};

}  // namespace sys

#endif  // SYMTAB_SYS_BWRAPPOLICY_H
