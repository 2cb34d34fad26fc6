#include "build/BuildBox.h"

#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "build/BuildSteps.h"
#include "build/Files.h"
#include "sys/BwrapPolicy.h"
#include "sys/Privilege.h"
#include "sys/Process.h"
#include "sys/Spawn.h"

namespace {

// The box's /tmp: far above what a compiler keeps there, far below a full
// disk.
constexpr std::uint64_t kBoxTmpBytes = 536870912;

}  // namespace

// Whether `path` lies in a folder the box shows from the system, or one it
// makes of its own.
bool inSystemFolder(const std::string& path) {
  for (const char* system : {"/usr", "/etc", "/bin", "/sbin", "/lib", "/lib32",
                             "/lib64", "/libx32", "/dev", "/proc", "/sys"}) {
    const std::size_t n = std::strlen(system);
    if (path.compare(0, n, system) == 0 &&
        (path.size() == n || path[n] == '/')) {
      return true;
    }
  }
  return false;
}

namespace {

// What the build's box binds of the machine's files, each over the common
// mounts: the copy where the compiler sees it, the shared folders' copies,
// the host's sources and the compiler's installation read-only, the output
// folder writable.
std::vector<sys::BwrapPolicy::Mount> buildBinds(const BuildBox& box) {
  using Mount = sys::BwrapPolicy::Mount;
  std::vector<Mount> binds;
  if (!box.copyDir.empty()) {
    binds.push_back({Mount::kRoBind, box.copyDir, box.sourceDir});
  }
  for (const auto& [copy, seen] : box.shares) {
    binds.push_back({Mount::kRoBind, copy, seen});
  }
  if (!box.hostSources.empty()) {
    binds.push_back({Mount::kRoBind, box.hostSources, box.hostSources});
  }
  if (!box.outDir.empty()) {
    binds.push_back({Mount::kBind, box.outDir, box.outDir});
  }
  if (!box.compilerPrefix.empty()) {
    binds.push_back({Mount::kRoBind, box.compilerPrefix, box.compilerPrefix});
  }
  if (!box.layoutProgram.empty()) {
    binds.push_back({Mount::kRoBind, box.layoutProgram, box.layoutProgram});
  }
  return binds;
}

// Whether a box starts here: `true` run in one, as a build would run it.
sys::Expected<std::string> probeBox() {
  BuildBox box;
  box.confined = true;
  box.bwrap = sys::findInPath("bwrap").value_or("");
  if (box.bwrap.empty()) {
    return sys::fail("bubblewrap (bwrap) is not on PATH");
  }
  std::vector<BuildStep> probe(1);
  probe[0].argv = {"true"};
  BuildLimits limits;
  limits.wallSeconds = 30;
  runBuildSteps(probe, box, limits);
  if (!probe[0].started) {
    // Not bubblewrap's refusal: no compiler could start either.
    return sys::fail("cannot start bubblewrap (" + displayPath(box.bwrap) +
                         ") for the build: " + probe[0].startError,
                     EPERM);
  }
  if (WIFEXITED(probe[0].status) && WEXITSTATUS(probe[0].status) == 0) {
    return box.bwrap;
  }
  const std::string said =
      probe[0].messages.substr(0, probe[0].messages.find('\n'));
  if (said.rfind("bwrap: ", 0) == 0) {
    // Its own words: it cannot make a box on this machine.
    return sys::fail("bubblewrap could not start a box for the build (" + said +
                     ")");
  }
  // Not a refusal of bubblewrap's: a build would fail in the same way.
  return sys::fail(
      "bubblewrap (" + displayPath(box.bwrap) +
          ") did not run a box for the build: it " +
          sys::describeWaitStatus(probe[0].status, sys::WaitWording::kEnded) +
          (said.empty() ? std::string(" and said nothing")
                        : " and said: " + said),
      EPERM);
}

}  // namespace

std::vector<std::string> boxArguments(const BuildBox& box) {
  sys::BoxProfile profile = sys::BoxProfile::forBuild();
  profile.tmpBytes = kBoxTmpBytes;
  profile.binds = buildBinds(box);
  sys::BwrapPolicy policy = sys::boxPolicy(profile);
  // --as-pid-1: the compiler is bubblewrap's own child, reaped by it, with
  // no init of bubblewrap's left to be reparented when it ends.
  policy.asPid1 = true;
  policy.chdir = box.sourceDir;
  policy.infoFd = kBoxInfoFd;
  return policy.argv(box.bwrap, {});
}

std::string boxedSourceDir(const std::string& dir) {
  return dir == "/" || inSystemFolder(dir) ? "/submission" : dir;
}

CompilerInstallation compilerInstallation(const std::string& program) {
  const std::string found = sys::findInPath(program).value_or("");
  char resolved[PATH_MAX];
  if (found.empty() || ::realpath(found.c_str(), resolved) == nullptr ||
      inSystemFolder(resolved)) {
    return {};
  }
  CompilerInstallation installation;
  installation.program = resolved;
  installation.prefix = resolved;
  std::string& prefix = installation.prefix;
  for (int up = 0; up < 2 && prefix.rfind('/') > 0; ++up) {
    prefix.resize(prefix.rfind('/'));
  }
  return installation;
}

sys::Expected<std::string> boxCanStart() {
  static std::once_flag once;
  static std::optional<sys::Expected<std::string>> found;
  std::call_once(once, [] { found = probeBox(); });
  return *found;
}

sys::Expected<std::string> chooseBuildBox(
    sys::SandboxMode sandbox, BuildBox& box,
    const std::optional<sys::Identity>& user) {
  if (sandbox == sys::SandboxMode::kOff) {
    return std::string(
        "symtab-grade: the build ran unconfined (--sandbox off)\n");
  }
  const sys::Expected<std::string> bwrap = boxCanStart();
  if (bwrap) {
    box.confined = true;
    box.bwrap = *bwrap;
    return std::string();
  }
  if (sandbox == sys::SandboxMode::kOn) {
    return sys::fail("symtab-grade: --sandbox on, but " + bwrap.error().what);
  }
  if (bwrap.error().code != 0) {
    return sys::fail("symtab-grade: " + bwrap.error().what, bwrap.error().code);
  }
  // Out of the box on auto, root's compiler runs as an unprivileged user.
  std::string rights = "with your rights";
  if (sys::tablesRunUnprivileged(sandbox)) {
    sys::Expected<sys::Identity> who = user
                                           ? sys::Expected<sys::Identity>(*user)
                                           : sys::unprivilegedIdentity();
    if (!who) {
      return sys::fail("symtab-grade: " + who.error().what +
                       "; the build does not run as root");
    }
    rights = "as the user " + who->name;
    box.runAs = std::move(*who);
  }
  return "symtab-grade: " + bwrap.error().what +
         "; the build ran unconfined, " + rights + "\n";
}
