// A bubblewrap box as data: what it shares of the machine, what it mounts
// and where, which namespaces it leaves, where it starts. Both of the
// grader's boxes, the build's and the table hosts', are made here from one
// set of common mounts and a BoxProfile that holds how they differ, and are
// turned into bubblewrap's words in one place.
#ifndef SYMTAB_SYS_BWRAPPOLICY_H
#define SYMTAB_SYS_BWRAPPOLICY_H

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

// Whether the grader's boxes are used: where bubblewrap can start (the
// default), always (refusing to go on without one), or never.
enum class SandboxMode { kAutomatic, kOn, kOff };

// A box's /tmp: a tmpfs of its own, the one folder of the box that is its
// own to write in. The launcher empties it before each part and watches its
// use, so it is the same folder on both sides.
constexpr const char* kBoxTmp = "/tmp";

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
  // Capabilities the command keeps in the box's own user namespace, which
  // reach nothing of the machine's. Given only with that namespace
  // (disableUserns): without it, bubblewrap run as root would grant the
  // machine's.
  std::vector<std::string> userNamespaceCaps;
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

// What sets one of the grader's boxes apart. Every box shows the system's
// programs and libraries read-only with the linker's configuration, and a
// private /tmp (kBoxTmp); the rest is here.
struct BoxProfile {
  // Files of /etc the box shows besides the linker's configuration.
  std::vector<std::string> etcFiles;
  // A /proc of the box's own and bubblewrap's minimal /dev, made read-only
  // once the binds are in; else a /dev that holds /dev/null alone.
  bool ownProcAndDev = false;
  // The box's root made read-only once the binds are in.
  bool readOnlyRoot = false;
  // The size of /tmp; 0 leaves it to the kernel's default.
  std::uint64_t tmpBytes = 0;
  // What the box is for, each a mount over the common ones.
  std::vector<BwrapPolicy::Mount> binds;

  // The build's: the compiler's own links (c++ -> /etc/alternatives/c++),
  // no /proc, and no device an #include could read for ever (/dev/zero,
  // /dev/urandom).
  static BoxProfile forBuild();
  // The table hosts': their own /proc and /dev, and nothing writable but
  // /tmp.
  static BoxProfile forHosts();
};

// The policy of a box of `profile`: the common mounts, then the profile's.
BwrapPolicy boxPolicy(const BoxProfile& profile);

}  // namespace sys

#endif  // SYMTAB_SYS_BWRAPPOLICY_H
