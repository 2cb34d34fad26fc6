// The box a submission's table host is built in. A submission's sources are
// hostile: an #include or an .incbin can name any file the compiler can
// read, and a template can keep the compiler busy for ever. So the build
// reads only a copy of the folder's regular files, taken without following a
// link or opening a FIFO, and runs the compiler under limits of its own: in
// bubblewrap where it can start, which shows the compiler nothing but the
// system's programs, headers and libraries (read-only), our host's sources,
// the copy and its output folder; elsewhere, unconfined, with the same copy
// and limits.
//
// Every compiler started here runs in a process group of its own, which
// stopBuildsOnSignals()' handler ends, so a grader that is interrupted
// leaves no compiler behind.
#ifndef SYMTAB_BUILDBOX_H
#define SYMTAB_BUILDBOX_H

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sys/Privilege.h"

struct BuildLimits {
  // CPU time of each compiler process.
  double cpuSeconds = 60;
  // Time by the clock of the whole build.
  double wallSeconds = 300;
  // Address space of each compiler process.
  unsigned memoryMegabytes = 2048;
  // The compiler's messages, all steps together; past it the build ends.
  std::size_t outputKilobytes = std::size_t{16} * 1024;
};

// What copyFolder() caps.
constexpr std::size_t kCopiedFilesLimit = 256;
constexpr std::size_t kCopiedFileBytesLimit = std::size_t{1} << 20;
constexpr std::size_t kCopiedBytesLimit = std::size_t{8} << 20;

struct FolderCopy {
  // False, with `error`, when the folder cannot be read or the copy written.
  bool ok = false;
  std::string error;
  // The files copied, sorted by name, and their contents.
  std::vector<std::string> names;
  std::vector<std::string> contents;
  // A line for each entry left out, naming it and saying why.
  std::string notes;
};

// Copies the regular files of `from` (at most kCopiedFilesLimit of them, each
// at most kCopiedFileBytesLimit, together at most kCopiedBytesLimit) into the
// empty folder `to`. Symbolic links, FIFOs, devices, sockets and folders are
// left out, each with a line, and never followed or opened.
FolderCopy copyFolder(const std::string& from, const std::string& to);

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
};

// Whether `path` lies in a folder the box shows from the system, or one it
// makes of its own.
bool inSystemFolder(const std::string& path);

// The folder at which a confined compiler sees a submission from `dir`:
// `dir` itself, so messages name the teacher's paths, unless that lies in a
// folder the box shows from the system.
std::string boxedSourceDir(const std::string& dir);

// The folder of the installation of `program` (found on PATH) when it lies
// outside the folders the box shows from the system, for
// BuildBox::compilerPrefix, with `resolvedProgram` its real path; empty
// otherwise.
std::string compilerInstallation(const std::string& program,
                                 std::string& resolvedProgram);

// Whether bubblewrap starts a box here, found out once per process; `bwrap`
// is its path when it does, `why` the reason when it does not.
bool boxCanStart(std::string& bwrap, std::string& why);

// One compiler run of a build.
struct BuildStep {
  std::vector<std::string> argv;
  std::string what;  // "compiling X", "linking"
  // Set by runBuildSteps():
  bool started = false;
  std::string startError;
  int status = -1;       // the wait status
  std::string messages;  // what it wrote, bounded
};

enum class BuildEnding {
  kFinished,  // every step ran to its end, well or not
  kCpuTime,
  kWallTime,
  kMemory,
  kOutput,
  kStopped,  // by a signal to the grader
};

// Runs the steps in `box`, a few at once, under `limits`; the steps left
// unstarted when the build ends early keep started == false.
BuildEnding runBuildSteps(std::vector<BuildStep>& steps, const BuildBox& box,
                          const BuildLimits& limits);

// The words for an ending other than kFinished: "the build ran out of time:
// ...".
std::string buildEndingText(BuildEnding ending, const BuildLimits& limits);

// Makes SIGINT, SIGTERM and SIGHUP end every running build's compilers and
// be noted, so the build returns, its scratch folder is removed, and the
// caller then ends with buildStopSignal().
void stopBuildsOnSignals();

// The signal that stopped the builds; 0 when none did.
int buildStopSignal();

#endif  // SYMTAB_BUILDBOX_H
