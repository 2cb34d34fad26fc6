// symtab-grade: runs the grading suite on a table. The report is the same on
// every run, since the suite's random draws are never seeded and are all made
// here. The table runs in table hosts of its own, one per test (see
// HostRunner.h), inside a sandbox where bubblewrap can start; the suite and
// its verdicts stay in this process. For a table that fails nowhere the
// report is the one testMe() writes.
//
// Exit status: 0 once the report is complete, whatever the table did; 1 when
// standard output or the --json file could not be written, or the table
// could not be run at all; 2 for bad flags, or a path that names no
// submission (build/TableFolder.h).
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "GradeFlags.h"
#include "PageRoute.h"
#include "SymbolTable.h"
#include "build/HostBuild.h"
#include "build/NewTable.h"
#include "build/TableFolder.h"
#include "class/ClassGrade.h"
#include "report/GradeJson.h"
#include "report/Unseen.h"
#include "report/testMe.h"
#include "run/HostLauncher.h"
#include "run/HostRunner.h"
#include "run/PartFork.h"
#include "run/RemoteTable.h"
#include "run/Shrink.h"
#include "sys/Io.h"
#include "sys/Privilege.h"
#include "sys/Process.h"

#if defined(__SANITIZE_ADDRESS__)
#define SYMTAB_GRADER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SYMTAB_GRADER_SANITIZED 1
#endif
#endif

#ifndef SYMTAB_VERSION
#define SYMTAB_VERSION "unknown"
#endif

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool outputFailed() {
  std::cout.flush();
  return !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
}

// Whether the file was written; the line that says why not when it was
// not ("cannot write FILE: WHY").
bool reportUnwritten(const sys::Status& written) {
  if (!written) {
    std::cerr << "symtab-grade: " << written.error().what << '\n';
  }
  return static_cast<bool>(written);
}

bool isFile(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

// The host of symtab's own table: beside this program in the build tree,
// in lib/symtab/ when installed.
std::string ownHost() {
  const sys::Expected<std::string> self = sys::selfExe();
  if (!self) {
    return "symtab-host";
  }
  const std::string dir = self->substr(0, self->rfind('/'));
  std::string beside = dir + "/symtab-host";
  if (isFile(beside)) {
    return beside;
  }
  return dir + "/../lib/symtab/symtab-host";
}

// The modes and file status flags of a terminal on standard input as the
// grader found them, given back however it ends: no table gets the terminal,
// but a grader's end should not leave it changed either.
struct TerminalState {
  bool saved = false;
  termios modes{};
  int flags = 0;
};
TerminalState terminalState;

void saveTerminal() {
  if (::isatty(STDIN_FILENO) == 1 &&
      ::tcgetattr(STDIN_FILENO, &terminalState.modes) == 0) {
    terminalState.flags = ::fcntl(STDIN_FILENO, F_GETFL);
    terminalState.saved = terminalState.flags != -1;
  }
}

// Async-signal-safe: called from a build's signal handler too.
void restoreTerminal() {
  if (terminalState.saved) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &terminalState.modes);
    ::fcntl(STDIN_FILENO, F_SETFL, terminalState.flags);
  }
}

// A signal that stopped a build ends the grader as it would have, now that
// the build's compilers and its folder are gone.
void endIfBuildStopped() {
  if (const int signal = buildStopSignal(); signal != 0) {
    restoreTerminal();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
}

// A signal that ends the grader ends the running host and all it started
// first (HostLauncher::endIfSignalled), then the grader as that signal
// would.
void endBySignal(int signal) {
  restoreTerminal();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

HostRunner::Settings runnerSettings(const GradeOptions& options) {
  HostRunner::Settings settings;
  settings.launcher.hostPath =
      options.hostPath.empty() ? ownHost() : options.hostPath;
  settings.launcher.sandbox = options.sandbox;
  settings.launcher.limits.cpuMilliseconds =
      static_cast<std::uint32_t>(std::ceil(options.timeLimitSeconds * 1000));
  settings.launcher.limits.memoryMegabytes = options.memoryLimitMegabytes;
  settings.launcher.limits.diskMegabytes = options.diskLimitMegabytes;
  settings.launcher.limits.maxTasks = options.maxTasks;
  settings.launcher.kernelCount = kernelCountWanted();
  if (options.tableUid) {
    const auto id = static_cast<uid_t>(*options.tableUid);
    settings.launcher.tableUser =
        sys::Identity{std::to_string(id), id, static_cast<gid_t>(id)};
  }
#ifdef SYMTAB_GRADER_SANITIZED
  // symtab's own host is built as this program is.
  const bool ownSanitized = options.hostPath.empty();
#else
  const bool ownSanitized = false;
#endif
  settings.launcher.limits.sanitized = options.sanitize || ownSanitized;
  settings.wallLimit = std::chrono::milliseconds(
      static_cast<long long>(std::ceil(options.wallLimitSeconds * 1000)));
  settings.submissionLimit = std::chrono::milliseconds(
      static_cast<long long>(std::ceil(options.submissionLimitSeconds * 1000)));
  // A folder's table is judged by the grader's own check too; symtab's own
  // table, and any table with --lenient, by the suite's rules alone.
  settings.strict = options.lenient
                        ? false
                        : options.strict || !options.group.folders.empty();
  return settings;
}

shrink::Bounds caseBounds(const GradeOptions& options) {
  shrink::Bounds bounds;
  bounds.replays = options.caseReplays;
  bounds.time = std::chrono::milliseconds(
      static_cast<long long>(std::ceil(options.caseSeconds * 1000)));
  return bounds;
}

// --help and --version.
int printUsageOrVersion(const GradeOptions& options) {
  std::cout << (options.help ? kUsage : "symtab-grade " SYMTAB_VERSION "\n");
  return outputFailed() ? EXIT_FAILURE : EXIT_SUCCESS;
}

// --new-table DIR.
int newTable(const std::string& dir) {
  const sys::Expected<std::string> starter = findStarterSources();
  if (!starter) {
    std::cerr << starter.error().what << '\n';
    return EXIT_FAILURE;
  }
  const int status = writeNewTable(dir, *starter, std::cout, std::cerr);
  return outputFailed() ? EXIT_FAILURE : status;
}

// --out DIR: a grader per submission, each run as a program of its own.
int gradeAClass(const GradeOptions& options) {
  stopBuildsOnSignals();
  const int status = gradeClass(classOptions(options));
  endIfBuildStopped();
  return status;
}

// The host of the table in the folder given, built with its messages on
// standard error. One that did not build still gets its --json document
// (score 0, with the reason), for a gradebook's entry.
HostBuildResult buildFolderHost(GradeOptions& options) {
  HostBuildOptions build;
  build.tableDir = hostbuild::tableFolderOr(options.group.folders[0]);
  build.sanitize = options.sanitize;
  build.sandbox = options.sandbox;
  build.limits = options.buildLimits;
  build.shareDirs = options.buildShares;
  build.compilerDir = options.compilerDir;
  build.kernelCount = kernelCountWanted();
  if (!options.jsonFile.empty()) {
    const std::string& json = options.jsonFile;
    build.keptFromCompilerDir = {json.find('/') == std::string::npos
                                     ? std::string(".")
                                     : json.substr(0, json.rfind('/'))};
  }
  stopBuildsOnSignals();
  HostBuildResult host = buildHost(build);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    ::signal(s, SIG_DFL);
  }
  if (buildStopSignal() != 0) {
    host = HostBuildResult();  // its private copy removed first
    endIfBuildStopped();
  }
  std::cerr << host.messages << std::flush;
  options.buildSandboxed = host.sandboxed;
  options.buildTasksCounted = tasksCountedIfStarted(host);
  options.chainsUnread = host.chainsUnread;
  options.placementUnchecked = host.placementUnchecked;
  if (!host.built && !options.jsonFile.empty()) {
    reportUnwritten(sys::writeFile(
        options.jsonFile,
        buildFailureDocument(host.messages, sandboxedIfStarted(host),
                             tasksCountedIfStarted(host),
                             sys::tablesRunUnprivileged(options.sandbox))));
  }
  return host;
}

// Whether the report can be written at all. A closed standard input is
// made one that has ended.
bool prepareStandardStreams() {
  if (!isOpen(STDOUT_FILENO)) {
    std::cerr << "symtab-grade: standard output can no longer be written\n";
    return false;
  }
  if (!isOpen(STDIN_FILENO)) {
    // Reads as an input that has ended; the descriptor must not be taken by
    // a pipe meanwhile.
    ::open("/dev/null", O_RDONLY);
  }
  // A file size limit must end the report with a message, as any failed
  // write does, not kill the grader without one.
  ::signal(SIGXFSZ, SIG_IGN);
  return true;
}

// Runs the suite: `suite` writes the report to the stream and tells the log
// of each piece. With --json the report is recorded on its way to standard
// output and the document written once it is complete. The exit status.
using SuiteRun = std::function<void(std::ostream&, grading::PartLog&)>;
int writeReport(const GradeOptions& options, const HostRunner* hosted,
                const SuiteRun& suite) {
  std::optional<ReportRecorder> recorder;
  if (!options.jsonFile.empty()) {
    recorder.emplace(std::cout.rdbuf());
  }
  std::ostream report(recorder ? &*recorder : std::cout.rdbuf());
  grading::PartLog silent;
  std::optional<JsonLog> json;
  if (recorder) {
    json.emplace(*recorder);
    json->chargeLeaks(options.leakCost);
    if (hosted != nullptr) {
      json->ranOnHosts({options.buildSandboxed, hosted->sandboxed(),
                        hosted->kernelCounted(),
                        sys::tablesRunUnprivileged(options.sandbox),
                        options.buildTasksCounted});
      json->unseen(options.chainsUnread, options.placementUnchecked);
    }
  }
  suite(report, json ? static_cast<grading::PartLog&>(*json) : silent);
  report.flush();

  int status = EXIT_SUCCESS;
  if (!report || outputFailed()) {
    std::cerr << "symtab-grade: standard output can no longer be written\n";
    status = EXIT_FAILURE;
  }
  if (json &&
      !reportUnwritten(sys::writeFile(options.jsonFile, json->document()))) {
    status = EXIT_FAILURE;
  }
  return status;
}

// The report's lines, after its banner, on what the grader cannot see of
// the table.
std::vector<std::string> unseenLines(const GradeOptions& options) {
  return grading::unseenLines(options.chainsUnread, options.placementUnchecked,
                              options.lenient);
}

// --in-process: symtab's own table, in this process, by the suite's rules.
int gradeInProcess(const GradeOptions& options) {
  grading::InProcessRunner runner;
  return writeReport(
      options, nullptr,
      [&runner, &options](std::ostream& report, grading::PartLog& log) {
        // symtab's own table writes its listings to std::cout itself.
        std::streambuf* const own = std::cout.rdbuf(report.rdbuf());
        grading::Suite<SymbolTable> suite(std::cout,
                                          grading::plainTable<SymbolTable>);
        suite.chargeLeaks(options.leakCost);
        suite.run(runner, log);
        std::cout.rdbuf(own);
      });
}

// What every suite on hosts is told before it runs: what the grader cannot
// see of the table, and what a leak costs.
using SuiteSetUp = std::function<void(grading::Suite<RemoteTable>&)>;

// The suite's parts side by side (PartFork.h): once unseen, each part
// handed to a copy of the grader as it comes, then the report from the
// copies' outcomes.
void runSideBySide(HostRunner& hosts, unsigned parallel,
                   std::pair<int, int> corePool, const SuiteSetUp& setUp,
                   std::ostream& report, grading::PartLog& log) {
  ParallelRunner parts(hosts, parallel, corePool);
  std::ostream nowhere(nullptr);
  grading::PartLog silent;
  grading::Suite<RemoteTable> unseen(nowhere, hosts.tables());
  setUp(unseen);
  unseen.runParts(parts, silent);
  parts.collect();
  grading::Suite<RemoteTable> shown(report, hosts.tables());
  setUp(shown);
  shown.run(parts, log);
}

// The table on hosts of its own, one per part (HostRunner.h).
int gradeOnHosts(const GradeOptions& options) {
  // The grader reads its standard input a line at a time for a table that
  // asks (HostRunner), and at its closing prompt: nothing may be read
  // ahead of either.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  // The grader's own prompt must flush itself, so a lost flush shows in
  // the tests instead of passing by the tie's luck.
  std::cin.tie(nullptr);
  HostLauncher::endOnSignals(endBySignal);
  HostLauncher::adoptStrays();
  HostRunner hosts(runnerSettings(options));
  const sys::Expected<std::optional<std::string>> notice = hosts.prepare();
  HostLauncher::endIfSignalled();
  if (!notice) {
    std::cerr << notice.error().what << '\n';
    return EXIT_FAILURE;
  }
  if (*notice) {
    std::cerr << **notice << '\n';
  }
  const unsigned parallel = options.parallelParts == 0 ? defaultParallelParts()
                                                       : options.parallelParts;
  const int status = writeReport(
      options, &hosts,
      [&hosts, parallel, &options](std::ostream& report,
                                   grading::PartLog& log) {
        const SuiteSetUp setUp =
            [&options](grading::Suite<RemoteTable>& suite) {
              suite.unseen(unseenLines(options),
                           !options.chainsUnread.empty() && !options.lenient);
              suite.chargeLeaks(options.leakCost);
            };
        shrink::OutcomeLog outcomes(log);
        if (parallel > 1) {
          runSideBySide(hosts, parallel,
                        {options.corePoolRead, options.corePoolWrite}, setUp,
                        report, outcomes);
        } else {
          grading::Suite<RemoteTable> suite(report, hosts.tables());
          setUp(suite);
          suite.run(hosts, outcomes);
        }
        if (!options.noCases) {
          shrink::showCases(runnerSettings(options), caseBounds(options),
                            outcomes.outcomes, options.contentsKey, report,
                            log);
        }
        // A signal at the closing prompt cuts its read short.
        HostLauncher::endIfSignalled();
      });
  HostLauncher::endIfSignalled();
  return status;
}

// A box that is required and cannot start refuses the grading whole,
// before anything is built or a result written: false, once that is said.
bool requiredBoxStarts(const GradeOptions& options) {
  if (options.sandbox != sys::SandboxMode::kOn ||
      options.group.folders.empty()) {
    return true;
  }
  const sys::Expected<std::string> bwrap = boxCanStart();
  if (!bwrap) {
    std::cerr << "symtab-grade: --sandbox on, but " << bwrap.error().what
              << "; nothing graded\n";
  }
  return static_cast<bool>(bwrap);
}

// One table: symtab's own, or the one in the folder given.
int gradeOneTable(GradeOptions& options) {
  // Held until the grader ends: the host runs from its private copy.
  HostBuildResult host;
  if (!options.group.folders.empty()) {
    host = buildFolderHost(options);
    if (!host.built) {
      return EXIT_FAILURE;
    }
    options.hostPath = host.hostPath;
    options.contentsKey = host.contentsKey;
  }
  if (!prepareStandardStreams()) {
    return EXIT_FAILURE;
  }
  return options.inProcess ? gradeInProcess(options) : gradeOnHosts(options);
}

// Whether every folder given names a submission; a line for each that does
// not, before anything is graded.
bool submissionsFound(const GradeOptions& options) {
  bool found = true;
  for (const std::string& folder : options.group.folders) {
    if (const sys::Expected<std::string> table = hostbuild::tableFolder(folder);
        !table) {
      std::cerr << "symtab-grade: " << table.error().what << '\n';
      found = false;
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  // Whoever started the grader may have left SIGCHLD ignored, and then no
  // child's end could be told, the compiler's included.
  ::signal(SIGCHLD, SIG_DFL);
  saveTerminal();
  std::atexit(restoreTerminal);
  std::optional<GradeOptions> options = parseFlags(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  if (options->help || options->version) {
    return printUsageOrVersion(*options);
  }
  if (options->newTable) {
    return newTable(*options->newTable);
  }
  if (options->page) {
    return buildPage(*options->page, options->group.outDir);
  }
  if (!submissionsFound(*options)) {
    return 2;
  }
  if (!requiredBoxStarts(*options)) {
    return EXIT_FAILURE;
  }
  if (!options->group.outDir.empty()) {
    return gradeAClass(*options);
  }
  return gradeOneTable(*options);
}
