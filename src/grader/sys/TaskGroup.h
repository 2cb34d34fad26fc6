// Counts of a part's tasks that the kernel keeps: groups of the pids
// controller, where a host's threads and processes past the group's bound
// are refused at clone(), whatever the host does.
//
// The grader makes such groups only where it owns them, a folder of its
// own (TaskFolder) in one of two places, the first that holds:
// - a cgroup v2 subtree delegated to the grader: its own group, as
//   /proc/self/cgroup names it, is its own (its owner, and for root marked
//   delegated by systemd's trusted.delegate) and offers pids in
//   cgroup.controllers. The folder is made inside it; since the grader
//   stays in its own group, which so holds a process, and v2 enables no
//   domain controller beneath a group that does, pids (a threaded
//   controller) is enabled there and the folder made threaded; a kernel
//   that refuses either leaves the count to the launcher.
// - the top of a cgroup v1 pids hierarchy that holds no group but the
//   grader's, which this process sees from that hierarchy's root.
// No process is moved out of a group the system placed it in: only a host
// or a compiler, from the group the grader is in into its part's group
// (TaskGroup). Folder names are "symtab-grade.PID.START.N", START the
// grader's start time in clock ticks, so that a folder whose grader is gone
// is known and swept.
#ifndef SYMTAB_SYS_TASKGROUP_H
#define SYMTAB_SYS_TASKGROUP_H

#include <string>

#include "sys/Fd.h"
#include "sys/Result.h"

namespace sys {

// Where the grader learns which groups it is in and where their
// hierarchies are mounted: the system's, or a test's made-up one.
struct CgroupPlaces {
  std::string mountinfo = "/proc/self/mountinfo";
  std::string cgroups = "/proc/self/cgroup";
  // Put before each mount point that mountinfo names.
  std::string root;
};

// This process's folder in the pids hierarchy, removed with it (and any
// empty group a lost launcher left in it).
class TaskFolder {
 public:
  // Sweeps the empty folders of graders that have gone, then makes this
  // one; an Error saying why no folder can be had here (each place's
  // reason, the v2 one first).
  static Expected<TaskFolder> make(const CgroupPlaces& places = {});
  TaskFolder(TaskFolder&& other) noexcept = default;
  TaskFolder& operator=(TaskFolder&& other) noexcept = default;
  TaskFolder(const TaskFolder&) = delete;
  TaskFolder& operator=(const TaskFolder&) = delete;
  ~TaskFolder();

  // Lets the folder go without removing it: in a forked copy of the
  // process that made it, which keeps it.
  void forget() { dir.reset(); }

  // The folder, open, for a launcher to make its parts' groups in.
  int fd() const { return dir.get(); }
  const std::string& path() const { return where; }

 private:
  static Expected<TaskFolder> makeDelegated(const CgroupPlaces& places);
  static Expected<TaskFolder> makeInPidsHierarchy(const CgroupPlaces& places);
  TaskFolder(std::string _where, Fd _dir, std::string _enabledIn = {})
      : where(std::move(_where)),
        dir(std::move(_dir)),
        enabledIn(std::move(_enabledIn)) {}
  std::string where;
  Fd dir;
  // The cgroup.subtree_control in which pids was enabled for the folder,
  // disabled again with it (the kernel keeps it while another grader's
  // folder there uses it); empty for none.
  std::string enabledIn;
};

// A part's group in the folder `folderFd`, bounded to `maxTasks` tasks,
// removed with it once its tasks have ended.
class TaskGroup {
 public:
  static Expected<TaskGroup> make(int folderFd, const std::string& name,
                                  unsigned maxTasks);
  TaskGroup(TaskGroup&& other) noexcept;
  TaskGroup& operator=(TaskGroup&& other) = delete;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup();

  // The group's cgroup.procs, open for writing: a process that writes "0"
  // to it joins the group (joinGroup), which a child may do before its
  // exec, so that nothing it starts is ever outside the count.
  int procsFd() const { return procs.get(); }
  // How many tasks the kernel has refused the group at its bound.
  long refused() const;

 private:
  TaskGroup(int _folder, std::string _name, Fd _procs, Fd _events)
      : folder(_folder),
        name(std::move(_name)),
        procs(std::move(_procs)),
        events(std::move(_events)) {}
  int folder;
  std::string name;
  Fd procs;
  Fd events;
};

// Removes the empty groups in the folder open as `folderFd`, then the folder
// at `path`, for a few milliseconds while a task just killed leaves its
// group; async-signal-safe, for a grader that ends on a signal and runs no
// destructor.
void removeFolderNow(int folderFd, const char* path);

// Moves the calling process into the group whose cgroup.procs is `procsFd`;
// async-signal-safe. False, errno set, when the kernel refuses.
bool joinGroup(int procsFd);

}  // namespace sys

#endif  // SYMTAB_SYS_TASKGROUP_H
