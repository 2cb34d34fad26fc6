// Running a table's code as an unprivileged user of its own: what the grader
// does as root wherever bubblewrap cannot start, so that a build or a host
// never holds root's rights over the grader's files. The user is the one the
// autograder's setup makes (kGraderUser), else `nobody`.
#ifndef SYMTAB_SYS_PRIVILEGE_H
#define SYMTAB_SYS_PRIVILEGE_H

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "sys/BwrapPolicy.h"
#include "sys/Result.h"

namespace sys {

// The user the autograder's setup.sh makes for the tables it grades.
constexpr const char* kGraderUser = "symtab-table";

struct Identity {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Whether this process has root's rights, which a table must not inherit.
bool runningAsRoot();

// Whether a table's build and hosts run as an unprivileged user wherever
// bubblewrap does not hold them: as root with the sandbox on auto. Off runs
// them with the caller's rights, as asked; on runs them nowhere but the box.
bool tablesRunUnprivileged(sys::SandboxMode sandbox);

// kGraderUser where the machine has one, else `nobody`; an Error when
// neither exists, or when the one found is root by another name.
Expected<Identity> unprivilegedIdentity();

// The user ids a class graded as root outside bubblewrap gives its
// submissions, one each, so that no submission's code shares a user with
// another's: kClassUidFirst + the submission's place in the class, for the
// first kClassUidCount of them (the rest share unprivilegedIdentity()).
constexpr uid_t kClassUidFirst = 50000;
constexpr uid_t kClassUidCount = 10000;

// The user of the class's submission at `place`, named by its id, its
// group the same id; nothing past the range, where the machine has a user
// or group of that id already, or where this user namespace maps no such
// id.
std::optional<Identity> classIdentity(std::size_t place);

// Becomes `who` for good: no supplementary group, then its group, then its
// user, each checked, and root's rights checked gone (setuid(0) must fail).
// For a child between fork and exec: async-signal-safe calls only. False,
// with errno set, when any step fails.
bool becomeIdentity(const Identity& who);

// Gives up every capability for good, for a child between fork and exec
// that runs a table: no new privileges on exec, the ambient set cleared,
// the bounding set emptied, then the effective, permitted and inheritable
// sets zeroed and checked. Async-signal-safe. A bounding bit that a process
// holding no capability cannot drop (an ordinary user's) is left, since with
// no new privileges nothing it bounds can be gained. False, with errno set,
// when any step fails.
bool shedCapabilities();

// Empties the bounding set, which needs CAP_SETPCAP: for a process about to
// give it up. False, with errno set, when a bit stays.
bool emptyBoundingSet();

// Makes `who` the owner of `path` and of everything in it, links included
// and never followed: for a folder root made for `who` to work in.
Status giveTree(const std::string& path, const Identity& who);

// A folder under /tmp for one table's code as `who`: the folder itself is
// root's and not writable by `who` (mode 0711), and holds `work`, which only
// `who` may write (0700). Files put in the folder beside `work` stay root's,
// so the table can run them but not change them. Removed whole on
// destruction, without following a link.
//
// The folder is named symtab-table-PID.START.XXXXXX, for the grader that
// made it (START its start time in clock ticks), so that make() first
// sweeps the folders of graders that have gone (sweepStaleScratch).
class UnprivilegedScratch {
 public:
  static Expected<std::unique_ptr<UnprivilegedScratch>> make(
      const Identity& who);
  ~UnprivilegedScratch();
  UnprivilegedScratch(const UnprivilegedScratch&) = delete;
  UnprivilegedScratch& operator=(const UnprivilegedScratch&) = delete;

  // Lets the folder go without removing it: in a forked copy of the
  // process that made it, which keeps it.
  void forget() { root.clear(); }

  const std::string& path() const { return root; }
  const std::string& work() const { return workDir; }
  // Copies the executable `from` into the folder as `name`, root's and
  // mode 0755: its path.
  Expected<std::string> placeProgram(const std::string& from,
                                     const std::string& name) const;
  // Copies the regular files of the folder `from` (not its folders) into
  // the folder `name` of this one, root's, readable by all and writable by
  // root alone: its path. For what the user must read wherever root keeps
  // it.
  Expected<std::string> placeFolder(const std::string& from,
                                    const std::string& name) const;

 private:
  UnprivilegedScratch() = default;
  std::string root;
  std::string workDir;
};

// Removes, whole and without following a link, each folder in `tmp` named
// as UnprivilegedScratch names its own whose grader has gone (no process
// of its pid and start time) and that is this user's; another grader's
// live folder, anyone else's and any other name stay. How many it removed.
int sweepStaleScratch(const std::string& tmp);

}  // namespace sys

#endif  // SYMTAB_SYS_PRIVILEGE_H
