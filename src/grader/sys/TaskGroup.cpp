#include "sys/TaskGroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "sys/ProcessTable.h"
#include "sys/Retry.h"

namespace sys {

namespace {

constexpr const char* kPrefix = "symtab-grade.";

// A mounted pids hierarchy: where it is mounted, and which of its groups
// the mount shows as its top.
struct Hierarchy {
  std::string mountPoint;
  std::string root;
};

// mountinfo escapes blanks and backslashes in paths as octal.
std::string unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(
          std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool listsPids(const std::string& options) {
  std::istringstream words(options);
  std::string word;
  while (std::getline(words, word, ',')) {
    if (word == "pids") {
      return true;
    }
  }
  return false;
}

// The first mount of `places` whose type is `wanted` and, for cgroup v1,
// whose options list pids.
Expected<Hierarchy> findHierarchy(const CgroupPlaces& places,
                                  const std::string& wanted) {
  std::ifstream mounts(places.mountinfo);
  std::string line;
  while (std::getline(mounts, line)) {
    // ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) {
      continue;
    }
    std::istringstream before(line.substr(0, dash));
    std::istringstream after(line.substr(dash + 3));
    std::string id, parent, device, root, point, type, source, super;
    before >> id >> parent >> device >> root >> point;
    after >> type >> source >> super;
    if (type == wanted && (type == "cgroup2" || listsPids(super))) {
      return Hierarchy{places.root + unescape(point), unescape(root)};
    }
  }
  return fail(wanted == "cgroup2" ? "no cgroup v2 hierarchy is mounted"
                                  : "no cgroup v1 pids hierarchy is mounted");
}

// This process's group in the v1 hierarchy of the pids controller, or
// (`unified`) in the v2 hierarchy.
std::string ownGroup(const CgroupPlaces& places, bool unified) {
  std::ifstream groups(places.cgroups);
  std::string line;
  while (std::getline(groups, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      continue;
    }
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (unified ? line.compare(0, first, "0") == 0 && controllers.empty()
                : listsPids(controllers)) {
      return line.substr(second + 1);
    }
  }
  return {};
}

// Whether `name` is a grader's folder; its grader's pid and start.
bool parseOurs(const std::string& name, pid_t& pid, unsigned long long& start) {
  if (name.rfind(kPrefix, 0) != 0) {
    return false;
  }
  unsigned long long serial = 0;
  int read = 0;
  int parsedPid = 0;
  if (std::sscanf(name.c_str() + std::strlen(kPrefix), "%d.%llu.%llu%n",
                  &parsedPid, &start, &serial, &read) != 3 ||
      static_cast<std::size_t>(read) != name.size() - std::strlen(kPrefix)) {
    return false;
  }
  pid = parsedPid;
  return true;
}

std::vector<std::string> subfolders(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 &&
        std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  return names;
}

// Removes the empty groups in `path`, then `path`; a group that still
// holds a task stays.
void removeFolder(const std::string& path) {
  for (const std::string& name : subfolders(path)) {
    std::string group = path;
    group.append("/").append(name);
    ::rmdir(group.c_str());
  }
  ::rmdir(path.c_str());
}

// Removes the folders of graders that have gone. Another grader's live
// folder is left alone, whoever runs it.
void sweepStale(const std::string& mountPoint) {
  for (const std::string& name : subfolders(mountPoint)) {
    pid_t pid = 0;
    unsigned long long start = 0;
    if (parseOurs(name, pid, start) && startTicks(pid) != start) {
      std::string folder = mountPoint;
      removeFolder(folder.append("/").append(name));
    }
  }
}

// A folder at the top of the hierarchy that is none of the graders'.
std::string othersGroup(const std::string& mountPoint) {
  for (const std::string& name : subfolders(mountPoint)) {
    pid_t pid = 0;
    unsigned long long start = 0;
    if (!parseOurs(name, pid, start)) {
      return name;
    }
  }
  return {};
}

bool writeWord(int fd, const std::string& word) {
  return retry([&] { return ::write(fd, word.data(), word.size()); }) ==
         static_cast<ssize_t>(word.size());
}

// The blank-separated words of a small file; none when it cannot be read.
std::vector<std::string> readWords(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> words;
  std::string word;
  while (words.size() < 4096 && file >> word) {
    words.push_back(word);
  }
  return words;
}

bool listsWord(const std::vector<std::string>& words, const char* wanted) {
  return std::find(words.begin(), words.end(), wanted) != words.end();
}

// Writes `word` to the file `path`; false, errno set, when the kernel
// refuses it. O_CREAT makes nothing in a cgroup file system, where every
// file is the kernel's, but lets a test's made-up hierarchy be written.
bool writeFileWord(const std::string& path, const std::string& word) {
  const Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  return file && writeWord(file.get(), word);
}

// Why the v2 group at `group` is not the grader's to make groups in; empty
// when it is: this user's (its folder and the files that make and bound
// groups), and for root marked delegated, since root may write anywhere
// and must not take a group of the system's; and pids on offer.
std::string notDelegated(const std::string& group) {
  const uid_t self = ::geteuid();
  for (const char* entry : {"", "/cgroup.procs", "/cgroup.subtree_control"}) {
    struct stat info {};
    const std::string path = group + entry;
    if (::stat(path.c_str(), &info) != 0) {
      return "has no " + path;
    }
    if (info.st_uid != self || ::access(path.c_str(), W_OK) != 0) {
      return "is not delegated to this user (" + path + " is not its own)";
    }
  }
  if (self == 0) {
    char mark[8] = {};
    const ssize_t n =
        ::getxattr(group.c_str(), "trusted.delegate", mark, sizeof mark - 1);
    if (n <= 0 || std::string(mark) != "1") {
      return "is not marked delegated (trusted.delegate)";
    }
  }
  if (!listsWord(readWords(group + "/cgroup.controllers"), "pids")) {
    return "is not given the pids controller";
  }
  return {};
}

// This process's folder name, new at each call.
std::string ownFolderName() {
  static std::atomic<unsigned> serial{0};
  const pid_t self = ::getpid();
  return kPrefix + std::to_string(self) + "." +
         std::to_string(startTicks(self)) + "." + std::to_string(serial++);
}

}  // namespace

Expected<TaskFolder> TaskFolder::make(const CgroupPlaces& places) {
  Expected<TaskFolder> delegated = makeDelegated(places);
  if (delegated) {
    return delegated;
  }
  Expected<TaskFolder> ofV1 = makeInPidsHierarchy(places);
  if (ofV1) {
    return ofV1;
  }
  return fail(delegated.error().what + "; " + ofV1.error().what);
}

Expected<TaskFolder> TaskFolder::makeInPidsHierarchy(
    const CgroupPlaces& places) {
  const Expected<Hierarchy> found = findHierarchy(places, "cgroup");
  if (!found) {
    return found.error();
  }
  const std::string own = ownGroup(places, false);
  if (own != found->root) {
    return fail("this process is in a pids group the system made (" + own +
                ")");
  }
  sweepStale(found->mountPoint);
  const std::string other = othersGroup(found->mountPoint);
  if (!other.empty()) {
    return fail("the pids hierarchy at " + found->mountPoint +
                " holds a group of another's (" + other + ")");
  }
  const std::string where = found->mountPoint + "/" + ownFolderName();
  if (::mkdir(where.c_str(), 0755) != 0) {
    return failErrno("cannot make " + where);
  }
  Fd dir(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    const Error error = failErrno("cannot open " + where);
    ::rmdir(where.c_str());
    return error;
  }
  return TaskFolder(where, std::move(dir));
}

Expected<TaskFolder> TaskFolder::makeDelegated(const CgroupPlaces& places) {
  const Expected<Hierarchy> found = findHierarchy(places, "cgroup2");
  if (!found) {
    return found.error();
  }
  std::string own = ownGroup(places, true);
  if (own.empty() || own.find("/..") != std::string::npos) {
    return fail("this process names no cgroup v2 group of its own");
  }
  if (found->root != "/" &&
      own.compare(0, found->root.size(), found->root) == 0) {
    own.erase(0, found->root.size());
  }
  const std::string group = found->mountPoint + own;
  if (const std::string why = notDelegated(group); !why.empty()) {
    return fail("the grader's cgroup v2 group " + group + " " + why);
  }
  sweepStale(group);
  // The grader's own group holds the grader: only a threaded controller,
  // as pids is, may be enabled beneath it.
  const bool holdsProcesses = !readWords(group + "/cgroup.procs").empty();
  std::string enabledIn;
  if (!listsWord(readWords(group + "/cgroup.subtree_control"), "pids")) {
    enabledIn = group + "/cgroup.subtree_control";
    if (!writeFileWord(enabledIn, "+pids")) {
      return failErrno(
          "the grader's cgroup v2 group " + group +
          (holdsProcesses
               ? " holds processes (the grader's own), and the kernel enables "
                 "no controller beneath such a group"
               : " does not let pids be enabled beneath it"));
    }
  }
  const std::string where = group + "/" + ownFolderName();
  const auto undo = [&enabledIn, &where](const Error& error) {
    ::rmdir(where.c_str());
    if (!enabledIn.empty()) {
      writeFileWord(enabledIn, "-pids");
    }
    return error;
  };
  if (::mkdir(where.c_str(), 0755) != 0) {
    return undo(failErrno("cannot make " + where));
  }
  // A folder beneath a group with processes joins that group's domain as
  // threaded; its parts are then threaded too, as v2 makes them there.
  if (holdsProcesses && !writeFileWord(where + "/cgroup.type", "threaded")) {
    return undo(failErrno("cannot make " + where + " threaded"));
  }
  if (!writeFileWord(where + "/cgroup.subtree_control", "+pids")) {
    return undo(failErrno("cannot enable pids beneath " + where));
  }
  Fd dir(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    return undo(failErrno("cannot open " + where));
  }
  return TaskFolder(where, std::move(dir), enabledIn);
}

TaskFolder::~TaskFolder() {
  if (dir) {
    dir.reset();
    removeFolder(where);
    if (!enabledIn.empty()) {
      // Refused while another grader's folder there still uses it.
      writeFileWord(enabledIn, "-pids");
    }
  }
}

Expected<TaskGroup> TaskGroup::make(int folderFd, const std::string& name,
                                    unsigned maxTasks) {
  if (::mkdirat(folderFd, name.c_str(), 0755) != 0 && errno != EEXIST) {
    return failErrno("cannot make the group " + name);
  }
  const Fd group(
      ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd max(group ? ::openat(group.get(), "pids.max", O_WRONLY | O_CLOEXEC) : -1);
  Fd procs(group ? ::openat(group.get(), "cgroup.procs", O_WRONLY | O_CLOEXEC)
                 : -1);
  Fd events(group ? ::openat(group.get(), "pids.events", O_RDONLY | O_CLOEXEC)
                  : -1);
  if (!max || !procs || !events ||
      !writeWord(max.get(), std::to_string(maxTasks))) {
    const Error error = failErrno("cannot bound the group " + name);
    ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
    return error;
  }
  return TaskGroup(folderFd, name, std::move(procs), std::move(events));
}

TaskGroup::TaskGroup(TaskGroup&& other) noexcept
    : folder(std::exchange(other.folder, -1)),
      name(std::move(other.name)),
      procs(std::move(other.procs)),
      events(std::move(other.events)) {}

TaskGroup::~TaskGroup() {
  if (folder < 0) {
    return;
  }
  procs.reset();
  events.reset();
  // A task reaped a moment ago may still be leaving the group.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno != EBUSY) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

long TaskGroup::refused() const {
  char text[128];
  const ssize_t n =
      retry([&] { return ::pread(events.get(), text, sizeof text - 1, 0); });
  if (n <= 0) {
    return 0;
  }
  text[n] = '\0';
  long count = 0;
  return std::sscanf(text, "max %ld", &count) == 1 ? count : 0;
}

void removeFolderNow(int folderFd, const char* path) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    // getdents64 rather than readdir, which may allocate.
    alignas(8) char entries[4096];
    bool busy = false;
    ::lseek(folderFd, 0, SEEK_SET);
    for (;;) {
      const long n =
          ::syscall(SYS_getdents64, folderFd, entries, sizeof entries);
      if (n <= 0) {
        break;
      }
      for (long at = 0; at < n;) {
        struct Entry {
          ino64_t inode;
          off64_t next;
          unsigned short length;
          unsigned char type;
          char name[1];
        };
        const auto* entry = reinterpret_cast<const Entry*>(entries + at);
        at += entry->length;
        if (entry->type != DT_DIR || std::strcmp(entry->name, ".") == 0 ||
            std::strcmp(entry->name, "..") == 0) {
          continue;
        }
        busy = ::unlinkat(folderFd, entry->name, AT_REMOVEDIR) != 0 || busy;
      }
    }
    if (!busy && ::rmdir(path) == 0) {
      return;
    }
    const timespec pause{0, 2000000};
    ::nanosleep(&pause, nullptr);
  }
}

bool joinGroup(int procsFd) {
  return retry([&] { return ::write(procsFd, "0", 1); }) == 1;
}

}  // namespace sys
