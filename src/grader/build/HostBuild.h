// Building a table host (see host/TableHost.cpp) from a table's folder: the
// folder's own .cpp files, but those whose object defines main, and the
// host's two parts (TableHost.cpp, built with the table's header, and
// HostMain.cpp, built once for every table), compiled with the machine's C++
// compiler into a cache, so that grading an unchanged table again costs no
// build.
//
// The compiler is started without a shell and every path handed to it is
// absolute, so a folder's name, whatever it holds, is only ever a name. It
// compiles a copy of the folder's regular files in a box of its own, under
// limits (BuildBox.h, BuildSteps.h).
//
// A host is run from a private copy of the cached file, checked against
// the digest recorded when it was built: a host that another submission's
// host overwrote in the cache is built again, never run.
#ifndef SYMTAB_HOSTBUILD_H
#define SYMTAB_HOSTBUILD_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build/BuildBox.h"
#include "build/BuildGroups.h"
#include "sys/BwrapPolicy.h"
#include "sys/Result.h"
#include "text/Shown.h"

struct HostBuildOptions {
  // The table's folder, as the user gave it (relative to the current folder).
  std::string tableDir;
  // With AddressSanitizer and UndefinedBehaviorSanitizer.
  bool sanitize = false;
  // The folder of TableHost.cpp and HostProtocol.h; empty for the one found
  // by findHostSources().
  std::string hostSourceDir;
  // The cache; empty for defaultCacheDir().
  std::string cacheDir;
  // The compiler and any words of its own, as CXX holds them; empty for CXX,
  // else c++.
  std::string compiler;
  // kOff builds unconfined; kOn refuses to build where bubblewrap cannot
  // start; kAutomatic builds unconfined there, and says so.
  sys::SandboxMode sandbox = sys::SandboxMode::kAutomatic;
  BuildLimits limits;
  // Folders of the teacher's that every submission may include from
  // (relative to the current folder): each copied as a submission's folder
  // is, part of the cache key, and seen by the compiler read-only at its own
  // absolute path, so that a sibling's "../NAME/X.h" reaches it.
  std::vector<std::string> shareDirs;
  // The folder of a compiler outside the system's folders, bound read-only
  // in the box; empty for none (such a compiler is then refused).
  std::string compilerDir;
  // Folders besides the table's and the cache that compilerDir must not
  // hold: the results, a class's other submissions.
  std::vector<std::string> keptFromCompilerDir;
  // The user the compiler runs as where it runs unconfined as root: a
  // class's submission's own (sys::classIdentity); unset, the one
  // sys::unprivilegedIdentity() finds.
  std::optional<sys::Identity> tableUser;
  // Whether the kernel counts the compilers' tasks where a group can be had
  // (sys/TaskGroup.h); else, and where none can, the build counts them.
  bool kernelCount = true;
  // Read the table's layout (build/Layout.h); off, the host reads the
  // members of the interface's names (for the benchmark of what reading
  // costs).
  bool readLayout = true;
};

// The private copy a result's hostPath names, removed with the last result
// that holds it.
class PrivateHost;

struct HostBuildResult {
  bool built = false;
  // The host was in the cache already.
  bool fromCache = false;
  // The build began: its compilers were started, or its host was in the
  // cache. One refused before (a file missing, a folder unreadable) was
  // neither sandboxed nor not.
  bool started = false;
  // The compiler ran inside bubblewrap.
  bool sandboxed = false;
  // The kernel counted the compilers' tasks; else the build did.
  bool tasksKernelCounted = false;
  // The host program to run: a private copy of the cached one, there while
  // `privateHost` is held; empty when it did not build.
  std::string hostPath;
  std::shared_ptr<const PrivateHost> privateHost;
  // The host in the cache.
  std::string cachePath;
  // The SHA-256 of the folder's files (build/Sources.h's contentsKey).
  std::string contentsKey;
  // What the build has to say, line by line: a line for the .cpp files left
  // out, then the compiler's own messages; when it did not build, first one
  // line that names the folder and what is missing or what failed. Through
  // the door: the compiler's messages quote the submission's sources.
  shown::Shown messages;
  // What the grader cannot see of the table (build/Layout.h), kept with the
  // host in the cache: why its chains cannot be read, and why no key's
  // bucket can be checked with its hashFunction; each empty when it can,
  // or when no layout reader ran.
  std::string chainsUnread;
  std::string placementUnchecked;
};

HostBuildResult buildHost(const HostBuildOptions& options);

// Whether the build ran in bubblewrap; unknown when it never began.
inline std::optional<bool> sandboxedIfStarted(const HostBuildResult& r) {
  return r.started ? std::optional<bool>(r.sandboxed) : std::nullopt;
}

// Whose count bounded the compilers' tasks: "kernel" or "grader"; nothing
// when the build never began.
inline std::optional<std::string> tasksCountedIfStarted(
    const HostBuildResult& r) {
  if (!r.started) {
    return std::nullopt;
  }
  return std::string(r.tasksKernelCounted ? "kernel" : "grader");
}

// The folder of the host's sources: <the program's folder>/<relative path to
// the installed data folder>/symtab/host when it holds TableHost.cpp, else
// the source tree's src/grader/host; an error when neither is there.
[[nodiscard]] sys::Expected<std::string> findHostSources();

// $XDG_CACHE_HOME/symtab, else ~/.cache/symtab; an error when there is no
// home to put it in.
[[nodiscard]] sys::Expected<std::string> defaultCacheDir();

// `path` made absolute against the current folder, without resolving
// symbolic links, with "." components and repeated or trailing '/' removed.
std::string absolutePath(const std::string& path);

// `path` as one line of a message: control characters as C escapes.
std::string displayPath(std::string_view path);

#endif  // SYMTAB_HOSTBUILD_H
