/*
 * Picks an unprivileged Identity, prepares files for it under /tmp, and makes a process give up
 * root's ids and capabilities. The Identity comes from unprivilegedIdentity or classIdentity and
 * is then passed to UnprivilegedScratch::make, giveTree and becomeIdentity. Dropping rights has a
 * fixed order, because each step needs a right that a later one removes: the bounding set, then
 * groups, then the user, and the capability sets after the bounding set. Scratch folders carry
 * their maker's pid and start time in their names, which is how a later run recognises those left
 * behind.
 */
#include "sys/Privilege.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "sys/Fd.h"
#include "sys/ProcessTable.h"

namespace sys {

bool runningAsRoot() { return ::geteuid() == 0; }

bool tablesRunUnprivileged(sys::SandboxMode sandbox) {
  return sandbox == sys::SandboxMode::kAutomatic && runningAsRoot();
}

namespace {

std::optional<Identity> lookUp(const char* name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A name that does not exist is no error to getpwnam_r: it returns 0 and leaves found null, so
  // both are tested. The strings of the entry live in buffer, and Identity copies the name before
  // buffer goes.
  if (::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return Identity{found->pw_name, found->pw_uid, found->pw_gid};
}

// Unlinks or removes one entry of a scratch folder, deepest first.
int removeEntry(const char* path, const struct stat*, int kind, FTW*) {
  (void)(kind == FTW_DP ? ::rmdir(path) : ::unlink(path));
  // A non-zero result would stop the walk, so failures are passed over and one stubborn entry does
  // not keep the rest from being removed.
  return 0;
}

// nftw() passes no state to its callback; one giveTree() runs at a time.
thread_local const Identity* newOwner = nullptr;

int giveEntry(const char* path, const struct stat*, int, FTW*) {
  // lchown changes a link itself and not what it points to. The -1 ends the walk at the first
  // failure, with errno still telling giveTree why.
  return ::lchown(path, newOwner->uid, newOwner->gid) == 0 ? 0 : -1;
}

}  // namespace

Status giveTree(const std::string& path, const Identity& who) {
  newOwner = &who;
  const int walked = ::nftw(path.c_str(), giveEntry, 16, FTW_PHYS | FTW_MOUNT);
  newOwner = nullptr;
  if (walked != 0) {
    return failErrno("cannot give " + path + " to the user " + who.name);
  }
  return {};
}

Expected<Identity> unprivilegedIdentity() {
  for (const char* name : {kGraderUser, "nobody"}) {
    const std::optional<Identity> who = lookUp(name);
    if (!who) {
      continue;
    }
    // The first name found decides: if kGraderUser exists but has id 0, this is an error and
    // nobody is not tried.
    if (who->uid == 0 || who->gid == 0) {
      return fail(std::string("the user ") + name +
                  " has root's user or group id; a table must not run as it");
    }
    return *who;
  }
  return fail(std::string("no user ") + kGraderUser +
              " and no user nobody to run the table as");
}

namespace {

// Whether this process's user namespace maps the id `id` (a uid_map or
// gid_map: lines of "inside outside count"); a machine without the file
// maps every one.
bool mapped(const char* map, unsigned long id) {
  std::FILE* file = std::fopen(map, "re");
  if (file == nullptr) {
    return true;
  }
  unsigned long inside = 0;
  unsigned long outside = 0;
  unsigned long count = 0;
  bool found = false;
  while (!found &&
         std::fscanf(file, "%lu %lu %lu", &inside, &outside, &count) == 3) {
    // The first test keeps the unsigned subtraction from wrapping, and subtracting avoids a sum
    // that could overflow. With the line "0 100000 65536", id 50000 is mapped since 50000 < 65536;
    // with "0 1000 1" it is not.
    found = id >= inside && id - inside < count;
  }
  std::fclose(file);
  return found;
}

}  // namespace

std::optional<Identity> classIdentity(std::size_t place) {
  if (place >= kClassUidCount) {
    return std::nullopt;
  }
  // Place 0 gives 50000 and place 9999 gives 59999; place 10000 was turned away above.
  const auto id = static_cast<uid_t>(kClassUidFirst + place);
  if (!mapped("/proc/self/uid_map", id) || !mapped("/proc/self/gid_map", id)) {
    return std::nullopt;
  }
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* foundUser = nullptr;
  group own{};
  group* foundGroup = nullptr;
  // A lookup that fails counts as an id in use, so an id is given out only when both databases
  // answer that they have no such entry. The group lookup can reuse buffer because no user record
  // was found in it.
  if (::getpwuid_r(id, &user, buffer.data(), buffer.size(), &foundUser) != 0 ||
      foundUser != nullptr ||
      ::getgrgid_r(id, &own, buffer.data(), buffer.size(), &foundGroup) != 0 ||
      foundGroup != nullptr) {
    return std::nullopt;
  }
  return Identity{std::to_string(id), id, static_cast<gid_t>(id)};
}

namespace {

// The capability sets of this process, read or written through the raw
// calls, which need no library.
bool readCapabilities(__user_cap_data_struct (&sets)[2]) {
  // Version 3 splits the 64 capability bits over two structs, hence the arrays of two; pid 0 means
  // the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, sets) == 0;
}

bool holdsNone() {
  __user_cap_data_struct sets[2] = {};
  if (!readCapabilities(sets)) {
    // Sets that cannot be read count as held.
    return false;
  }
  for (const __user_cap_data_struct& set : sets) {
    if (set.effective != 0 || set.permitted != 0 || set.inheritable != 0) {
      return false;
    }
  }
  return true;
}

bool zeroCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2] = {};
  return ::syscall(SYS_capset, &header, none) == 0 && holdsNone();
}

}  // namespace

bool emptyBoundingSet() {
  // The kernel says where its capabilities end: past the last, EINVAL.
  for (int cap = 0;; ++cap) {
    const int held = ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
    if (held < 0) {
      return errno == EINVAL && cap > 0;
    }
    // Bits already gone are skipped, so a second call on an emptied set succeeds even without
    // CAP_SETPCAP, as when shedCapabilities follows becomeIdentity.
    if (held == 1 && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
      return false;
    }
  }
}

bool shedCapabilities() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return false;
  }
  // EINVAL: a kernel without ambient capabilities, so none to clear.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 &&
      errno != EINVAL) {
    return false;
  }
  // Must come before zeroCapabilities, which takes away the CAP_SETPCAP that dropping a bit needs.
  // An ordinary user fails here with EPERM and passes only if holdsNone confirms that it has no
  // capability; errno is tested first, before holdsNone makes a call of its own.
  if (!emptyBoundingSet() && !(errno == EPERM && holdsNone())) {
    return false;
  }
  if (!zeroCapabilities()) {
    errno = errno != 0 ? errno : EPERM;
    return false;
  }
  return true;
}

bool becomeIdentity(const Identity& who) {
  // Root's bounding set would outlive root's rights; only root may empty it.
  if (!emptyBoundingSet()) {
    return false;
  }
  // The user goes last, since without root's user id the process could no longer change its
  // groups. All three ids are set, because a saved id of 0 would be a way back.
  if (::setgroups(0, nullptr) != 0 ||
      ::setresgid(who.gid, who.gid, who.gid) != 0 ||
      ::setresuid(who.uid, who.uid, who.uid) != 0) {
    return false;
  }
  uid_t ruid = 0;
  uid_t euid = 0;
  uid_t suid = 0;
  gid_t rgid = 0;
  gid_t egid = 0;
  gid_t sgid = 0;
  if (::getresuid(&ruid, &euid, &suid) != 0 ||
      ::getresgid(&rgid, &egid, &sgid) != 0) {
    return false;
  }
  // With a size of 0, getgroups only returns the number of supplementary groups, which must be
  // none.
  const bool dropped = ruid == who.uid && euid == who.uid && suid == who.uid &&
                       rgid == who.gid && egid == who.gid && sgid == who.gid &&
                       ::getgroups(0, nullptr) == 0;
  // A way back to root would make the rest worthless.
  if (!dropped || ::setuid(0) == 0 || ::setgid(0) == 0) {
    errno = EPERM;
    return false;
  }
  return true;
}

namespace {

constexpr const char* kScratchPrefix = "symtab-table-";

// Whether `name` is a scratch folder's: its grader's pid and start time.
bool scratchOwner(const std::string& name, int& pid,
                  unsigned long long& start) {
  const std::size_t prefix = std::strlen(kScratchPrefix);
  if (name.compare(0, prefix, kScratchPrefix) != 0) {
    return false;
  }
  int read = 0;
  // %n stores the characters read and is not counted in the result, hence 2. For
  // symtab-table-1234.5678.AbCdEf the prefix is 13 long and read is 10, so the length must be 13 +
  // 10 + 6 = 29, the 6 being mkdtemp's letters.
  if (std::sscanf(name.c_str() + prefix, "%d.%llu.%n", &pid, &start, &read) !=
          2 ||
      pid <= 0 || name.size() != prefix + static_cast<std::size_t>(read) + 6) {
    return false;
  }
  return true;
}

}  // namespace

int sweepStaleScratch(const std::string& tmp) {
  DIR* folder = ::opendir(tmp.c_str());
  if (folder == nullptr) {
    return 0;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(folder)) {
    int pid = 0;
    unsigned long long start = 0;
    struct stat info {};
    const std::string path = tmp + "/" + entry->d_name;
    // The name is parsed first because pid and start mean nothing until it matches. Comparing
    // start times as well as pids means that a new process with a recycled pid does not keep a
    // dead grader's folder alive.
    if (scratchOwner(entry->d_name, pid, start) &&
        startTicks(static_cast<pid_t>(pid)) != start &&
        ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid()) {
      stale.push_back(path);
    }
  }
  ::closedir(folder);
  for (const std::string& path : stale) {
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }
  return static_cast<int>(stale.size());
}

Expected<std::unique_ptr<UnprivilegedScratch>> UnprivilegedScratch::make(
    const Identity& who) {
  sweepStaleScratch("/tmp");
  const pid_t self = ::getpid();
  std::string pattern = std::string("/tmp/") + kScratchPrefix +
                        std::to_string(self) + "." +
                        std::to_string(startTicks(self)) + ".XXXXXX";
  // mkdtemp replaces the X's in place, so from here on pattern is the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return failErrno("cannot make a folder in /tmp for the table");
  }
  std::unique_ptr<UnprivilegedScratch> scratch(new UnprivilegedScratch());
  // Set before the steps that can fail, so that an early return lets the destructor remove the
  // folder.
  scratch->root = pattern;
  scratch->workDir = pattern + "/work";
  // Mode 0711 lets the user reach work by name but not list the folder.
  if (::chmod(pattern.c_str(), 0711) != 0 ||
      ::mkdir(scratch->workDir.c_str(), 0700) != 0 ||
      ::chown(scratch->workDir.c_str(), who.uid, who.gid) != 0) {
    return failErrno("cannot make the table's folder " + scratch->workDir);
  }
  return scratch;
}

UnprivilegedScratch::~UnprivilegedScratch() {
  // Run once the table's processes are gone, so nothing can swap a folder
  // for a link meanwhile; FTW_PHYS never follows one.
  if (!root.empty()) {
    ::nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }
}

namespace {

// Copies the file `from` to the new file `to`, of `mode`.
Status copyFile(const std::string& from, const std::string& to, mode_t mode) {
  const Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  // O_EXCL refuses a name that already exists, a link included. The final mode is set at the end
  // with fchmod, which the umask does not affect.
  const Fd out(::open(
      to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!in || !out) {
    return failErrno("cannot copy " + from + " to " + to);
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return failErrno("cannot read " + from);
    }
    if (n == 0) {
      break;
    }
    // A write may take less than it was given: of 65536 bytes it may take 40000, and the next turn
    // offers the other 25536. An interrupted write leaves done as it was and is tried again.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w =
          ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) {
        return failErrno("cannot write " + to);
      }
      done += w > 0 ? w : 0;
    }
  }
  if (::fchmod(out.get(), mode) != 0) {
    return failErrno("cannot set the mode of " + to);
  }
  return {};
}

}  // namespace

Expected<std::string> UnprivilegedScratch::placeProgram(
    const std::string& from, const std::string& name) const {
  const std::string to = root + "/" + name;
  if (const Status copied = copyFile(from, to, 0755); !copied) {
    return copied.error();
  }
  return to;
}

Expected<std::string> UnprivilegedScratch::placeFolder(
    const std::string& from, const std::string& name) const {
  const std::string to = root + "/" + name;
  // The chmod restores bits that the umask may have taken from mkdir's mode, without which the
  // user could not read the folder.
  if (::mkdir(to.c_str(), 0755) != 0 || ::chmod(to.c_str(), 0755) != 0) {
    return failErrno("cannot make " + to);
  }
  DIR* folder = ::opendir(from.c_str());
  if (folder == nullptr) {
    return failErrno("cannot read the folder " + from);
  }
  Status status;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string path = from + "/" + entry->d_name;
    struct stat info {};
    // lstat makes a link count as a link, so links are skipped along with folders, "." and ".."
    // among them.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    status = copyFile(path, to + "/" + entry->d_name, 0644);
    if (!status) {
      // Leaves the loop rather than the method, so that the folder is closed before the error is
      // returned.
      break;
    }
  }
  ::closedir(folder);
  if (!status) {
    return status.error();
  }
  return to;
}

}  // namespace sys
