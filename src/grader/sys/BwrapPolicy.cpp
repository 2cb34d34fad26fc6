/*
 * Turns a BoxProfile into bubblewrap's command line in two steps: boxPolicy lays out an ordered
 * list of mounts, and argv later spells that list as words among the namespace and capability
 * options. Bubblewrap carries out its mounts in the order given, so the order in the list decides
 * what covers what. System folders come first, then /dev and perhaps /proc, /tmp, the profile's
 * binds, and the read-only remounts. Nothing here starts a process, and only addSystemFolders
 * looks at the machine.
 */
#include "sys/BwrapPolicy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <iterator>

namespace sys {

void BwrapPolicy::addSystemFolders(const std::vector<std::string>& etcFiles) {
  add(Mount::kRoBind, "/usr", "/usr");
  for (const char* dir :
       {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    // lstat, not stat, so that a link is seen as a link. Where /bin links to usr/bin, the box gets
    // the same relative link, which resolves to the /usr mounted above; a real folder is bound
    // instead, and a missing one is skipped.
    struct stat info {};
    if (::lstat(dir, &info) != 0) {
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink(dir, target, sizeof target - 1);
      if (n > 0) {
        add(Mount::kSymlink, std::string(target, static_cast<std::size_t>(n)),
            dir);
      }
    } else if (S_ISDIR(info.st_mode)) {
      add(Mount::kRoBind, dir, dir);
    }
  }
  for (const std::string& file : etcFiles) {
    add(Mount::kRoBindTry, file, file);
  }
}

namespace {

void addMount(const BwrapPolicy::Mount& mount, std::vector<std::string>& args) {
  using Mount = BwrapPolicy::Mount;
  switch (mount.kind) {
    case Mount::kRoBind:
      args.insert(args.end(), {"--ro-bind", mount.source, mount.target});
      break;
    case Mount::kRoBindTry:
      args.insert(args.end(), {"--ro-bind-try", mount.source, mount.target});
      break;
    case Mount::kBind:
      args.insert(args.end(), {"--bind", mount.source, mount.target});
      break;
    case Mount::kDevBind:
      args.insert(args.end(), {"--dev-bind", mount.source, mount.target});
      break;
    case Mount::kSymlink:
      args.insert(args.end(), {"--symlink", mount.source, mount.target});
      break;
    case Mount::kDir:
      args.insert(args.end(), {"--dir", mount.target});
      break;
    case Mount::kTmpfs:
      // --size applies to the --tmpfs that follows it, so nothing may come between the two.
      if (mount.sizeBytes != 0) {
        args.insert(args.end(), {"--size", std::to_string(mount.sizeBytes)});
      }
      args.insert(args.end(), {"--tmpfs", mount.target});
      break;
    case Mount::kProc:
      args.insert(args.end(), {"--proc", mount.target});
      break;
    case Mount::kDev:
      args.insert(args.end(), {"--dev", mount.target});
      break;
    case Mount::kRemountRo:
      args.insert(args.end(), {"--remount-ro", mount.target});
      break;
  }
}

// The linker's configuration, which every program of a box needs.
const char* const kLinkerFiles[] = {"/etc/ld.so.cache", "/etc/ld.so.conf",
                                    "/etc/ld.so.conf.d"};

}  // namespace

BoxProfile BoxProfile::forBuild() {
  BoxProfile profile;
  profile.etcFiles = {"/etc/alternatives"};
  return profile;
}

BoxProfile BoxProfile::forHosts() {
  BoxProfile profile;
  profile.ownProcAndDev = true;
  profile.readOnlyRoot = true;
  return profile;
}

BwrapPolicy boxPolicy(const BoxProfile& profile) {
  using Mount = BwrapPolicy::Mount;
  BwrapPolicy policy;
  std::vector<std::string> etcFiles = profile.etcFiles;
  etcFiles.insert(etcFiles.end(), std::begin(kLinkerFiles),
                  std::end(kLinkerFiles));
  policy.addSystemFolders(etcFiles);
  if (profile.ownProcAndDev) {
    policy.add(Mount::kProc, {}, "/proc");
    policy.add(Mount::kDev, {}, "/dev");
  } else {
    policy.add(Mount::kDir, {}, "/dev");
    policy.add(Mount::kDevBind, "/dev/null", "/dev/null");
  }
  // Mounted before the profile's binds, so that a bind with a target under /tmp lies over the
  // tmpfs instead of being hidden by it.
  policy.addTmpfs(kBoxTmp, profile.tmpBytes);
  policy.mounts.insert(policy.mounts.end(), profile.binds.begin(),
                       profile.binds.end());
  // Last, so that no bind above lands in a folder already read-only.
  if (profile.ownProcAndDev) {
    policy.add(Mount::kRemountRo, {}, "/dev");
  }
  // A remount changes that one mount and not those below it: /tmp and any writable bind stay
  // writable, and /dev needs its own remount above.
  if (profile.readOnlyRoot) {
    policy.add(Mount::kRemountRo, {}, "/");
  }
  return policy;
}

std::vector<std::string> BwrapPolicy::argv(
    const std::string& bwrap, const std::vector<std::string>& command) const {
  std::vector<std::string> args = {bwrap};
  if (unshareAll) {
    args.emplace_back("--unshare-all");
  }
  args.insert(args.end(), {"--die-with-parent", "--new-session"});
  if (asPid1) {
    args.emplace_back("--as-pid-1");
  }
  // Capability options are applied in order, so this must precede each --cap-add below, or it
  // would take those capabilities away again.
  args.insert(args.end(), {"--cap-drop", "ALL"});
  if (disableUserns) {
    // --unshare-all merely tries for a user namespace, while --disable-userns requires one, so it
    // is asked for by name.
    args.insert(args.end(), {"--unshare-user", "--disable-userns"});
    for (const std::string& cap : userNamespaceCaps) {
      args.insert(args.end(), {"--cap-add", cap});
    }
  }
  for (const Mount& mount : mounts) {
    addMount(mount, args);
  }
  args.insert(args.end(), {"--chdir", chdir.empty() ? "/" : chdir});
  if (infoFd >= 0) {
    args.insert(args.end(), {"--info-fd", std::to_string(infoFd)});
  }
  args.emplace_back("--");
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace sys
