// The box a submission's table host is built in. A submission's sources are
// hostile: an #include or an .incbin can name any file the compiler can
// read, and a template can keep the compiler busy for ever. So the build
// reads only a copy of the folder's regular files (FolderCopy.h) and runs
// the compiler under limits of its own (BuildSteps.h): in bubblewrap where
// it can start, which shows the compiler nothing but the system's programs,
// headers and libraries (read-only), our host's sources, the copy and its
// output folder; elsewhere, unconfined, with the same copy and limits.
#ifndef SYMTAB_BUILDBOX_H
#define SYMTAB_BUILDBOX_H

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sys/BwrapPolicy.h"
#include "sys/Privilege.h"
#include "sys/Result.h"
#include "sys/TaskGroup.h"

struct BuildLimits {
  // CPU time of each compiler process.
  double cpuSeconds = 60;
  // Time by the clock of the whole build.
  double wallSeconds = 300;
  // Address space of each compiler process.
  unsigned memoryMegabytes = 2048;
  // The compiler's messages, all steps together; past it the build ends.
  std::size_t outputKilobytes = std::size_t{16} * 1024;
  // Threads and processes of the build's compilers at once, bubblewrap's
  // included.
  unsigned maxTasks = 64;
  // What the cache of built hosts may hold, least recently used hosts
  // evicted past it; 0 for SYMTAB_CACHE_SIZE's, else the default
  // (build/HostCache.h).
  unsigned cacheMegabytes = 0;
};

// Where a build's compiler runs and what it sees.
struct BuildBox {
  // Inside bubblewrap; otherwise unconfined.
  bool confined = false;
  // bubblewrap, when confined.
  std::string bwrap;
  // The copy of the submission, and where the compiler sees it.
  std::string copyDir;
  std::string sourceDir;
  // The copies of the folders shared by every submission's build, and
  // where the compiler sees each (read-only).
  std::vector<std::pair<std::string, std::string>> shares;
  // Our host's sources, seen read-only at their own path.
  std::string hostSources;
  // The folder the compiler writes in, at its own path; its tmp/ is the
  // compiler's TMPDIR when unconfined.
  std::string outDir;
  // The installation of a compiler outside the system's folders, seen
  // read-only at its own path; empty for none.
  std::string compilerPrefix;
  // Unconfined as root: the user the compiler runs as.
  std::optional<sys::Identity> runAs;
  // The layout reader (build/Layout.h), seen read-only at its own path;
  // empty for none.
  std::string layoutProgram;
  // The build's group of the kernel's task count (sys/TaskGroup.h), which
  // every compiler joins before its exec; none where no group can be had,
  // and then the build counts its compilers' tasks itself.
  const sys::TaskGroup* tasks = nullptr;
};

// bubblewrap's words before a confined compiler's (BuildBox::bwrap first):
// no network, no other process, no capabilities, the system read-only, a
// /dev of /dev/null alone, a /tmp of its own and bounded, and of the
// machine's files only the host's sources, the copy, the shared folders,
// the output folder and the compiler's installation. The box's first pid
// is said on descriptor 4.
std::vector<std::string> boxArguments(const BuildBox& box);

// The descriptor on which bubblewrap says the box's first pid.
constexpr int kBoxInfoFd = 4;

// Whether `path` lies in a folder the box shows from the system, or one it
// makes of its own.
bool inSystemFolder(const std::string& path);

// The folder at which a confined compiler sees a submission from `dir`:
// `dir` itself, so messages name the teacher's paths, unless that lies in a
// folder the box shows from the system.
std::string boxedSourceDir(const std::string& dir);

// The installation of a compiler outside the system's folders.
struct CompilerInstallation {
  // Its folder, for BuildBox::compilerPrefix: two levels above `program`.
  std::string prefix;
  // The compiler's real path.
  std::string program;
};

// Where `program` (found on PATH) is installed when it lies outside the
// folders the box shows from the system; nothing (an empty prefix) when it
// lies in them or cannot be found.
CompilerInstallation compilerInstallation(const std::string& program);

// The bubblewrap that starts a box here, found out once per process; an
// error that says why when none does: with code 0 when there is none or it
// said, in its own words ("bwrap: ..."), that it cannot make a box here;
// else with a code of its own, for a bubblewrap that could not be started
// at all or failed without a word of its own, which no build would get
// past, in a box or not.
[[nodiscard]] sys::Expected<std::string> boxCanStart();

// Where a build runs: in the box unless `sandbox` is off or, on auto,
// bubblewrap cannot make its box. The line that says where it ran
// unconfined (empty in the box), or an error for on and no box, and for a
// bubblewrap that could not be started at all.
// Unconfined as root, the compiler runs as `user` when given, else as
// sys::unprivilegedIdentity().
[[nodiscard]] sys::Expected<std::string> chooseBuildBox(
    sys::SandboxMode sandbox, BuildBox& box,
    const std::optional<sys::Identity>& user = std::nullopt);

#endif  // SYMTAB_BUILDBOX_H
