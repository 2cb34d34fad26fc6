// symtab-grade: runs the grading suite on a table. The report is the same on
// every run, since the suite's random draws are never seeded and are all made
// here. The table runs in table hosts of its own, one per test (see
// HostRunner.h), inside a sandbox where bubblewrap can start; the suite and
// its verdicts stay in this process. For a table that fails nowhere the
// report is the one testMe() writes.
//
// Exit status: 0 once the report is complete, whatever the table did; 1 when
// standard output or the --json file could not be written, or the table
// could not be run at all; 2 for bad flags.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "SymbolTable.h"
#include "build/HostBuild.h"
#include "build/NewTable.h"
#include "class/ClassGrade.h"
#include "report/GradeJson.h"
#include "report/testMe.h"
#include "run/HostLauncher.h"
#include "run/HostRunner.h"
#include "run/RemoteTable.h"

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

constexpr const char* kUsage =
    "usage: symtab-grade [OPTIONS] [DIR]\n"
    "       symtab-grade --out RESULTS [--jobs N] [OPTIONS] DIR...\n"
    "Runs the grading suite on the table in DIR (default: symtab's own "
    "table);\n"
    "each test gets a process of its own. With --out, grades each DIR into "
    "RESULTS.\n"
    "  --out RESULTS         grade a class: a folder per DIR in RESULTS (its "
    "report,\n"
    "                        JSON, build messages and standard error), then\n"
    "                        RESULTS/gradebook.csv\n"
    "  --jobs N              with --out, grade N submissions at once "
    "(default: cores)\n"
    "  --sanitize            build DIR's table with AddressSanitizer and "
    "UBSan\n"
    "                        (with --out the default: --no-sanitize turns it "
    "off)\n"
    "  --time-limit SECONDS  CPU time a test may take (default 10)\n"
    "  --wall-limit SECONDS  time by the clock a test may take, for a table "
    "that\n"
    "                        sleeps or waits (default 60)\n"
    "  --submission-limit SECONDS\n"
    "                        time by the clock all of a table's tests "
    "together may\n"
    "                        take; the rest then end at once (default 300)\n"
    "  --memory-limit MB     memory a test may use (default 1024)\n"
    "  --disk-limit MB       what a test may write to its /tmp (default 64)\n"
    "  --build-time-limit SECONDS  CPU time each compiler process of DIR's "
    "build\n"
    "                        may take (default 60)\n"
    "  --build-wall-limit SECONDS  time by the clock DIR's build may take "
    "(default 300)\n"
    "  --build-memory-limit MB  address space of each compiler process "
    "(default 2048)\n"
    "  --build-output-limit KB  the compiler's messages a build may write "
    "(default 16384)\n"
    "  --build-share DIR     a folder every build may include from, "
    "read-only\n"
    "  --lenient             a finding of the grader's own check costs "
    "nothing:\n"
    "                        the suite's own rules alone (by default, for a "
    "DIR,\n"
    "                        a finding fails its test and withholds the "
    "double-link\n"
    "                        award)\n"
    "  --strict              a finding fails its test, also for symtab's own "
    "table\n"
    "  --sandbox auto|on|off run the table in a bubblewrap sandbox: when it "
    "can\n"
    "                        start (auto, the default), always, or never\n"
    "  --json FILE           also write the results to FILE as Gradescope's "
    "results.json\n"
    "  --in-process          run every test in this process (testMe()): "
    "no limits,\n"
    "                        and a crash ends the whole run\n"
    "  --new-table DIR       write a starting SymbolTable.h and .cpp into DIR, "
    "made\n"
    "                        if absent; never over a file that is there\n"
    "  --help, --version\n";

struct Options {
  double timeLimitSeconds = 10;
  double wallLimitSeconds = 60;
  double submissionLimitSeconds = 300;
  unsigned memoryLimitMegabytes = 1024;
  unsigned diskLimitMegabytes = 64;
  std::string jsonFile;
  std::string hostPath;
  // --new-table's folder.
  std::optional<std::string> newTable;
  bool inProcess = false;
  bool strict = false;
  bool lenient = false;
  bool sanitize = false;
  bool noSanitize = false;
  // For a class's grader: whether its host's build ran in bubblewrap.
  std::optional<bool> buildSandboxed;
  SandboxMode sandbox = SandboxMode::kAutomatic;
  BuildLimits buildLimits;
  std::vector<std::string> buildShares;
  // The table folders, and class mode's --out and --jobs.
  ClassOptions group;
  // The flags a class's graders get as they were given.
  std::vector<std::string> passThrough;
  bool help = false;
  bool version = false;
};

// A number of seconds above 0 and at most a day.
std::optional<double> seconds(const char* word) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(word, &end);
  if (end == word || *end != '\0' || errno != 0 || !(value > 0) ||
      value > 86400) {
    return std::nullopt;
  }
  return value;
}

// A whole number of megabytes from 16 to 1 TiB.
std::optional<unsigned> megabytes(const char* word) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(word, &end, 10);
  if (end == word || *end != '\0' || errno != 0 || word[0] == '-' ||
      value < 16 || value > (1UL << 20)) {
    return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

std::optional<SandboxMode> sandboxMode(const std::string& word) {
  if (word == "auto") {
    return SandboxMode::kAutomatic;
  }
  if (word == "on") {
    return SandboxMode::kOn;
  }
  if (word == "off") {
    return SandboxMode::kOff;
  }
  return std::nullopt;
}

bool isBuildFlag(const std::string& flag) {
  return flag == "--build-time-limit" || flag == "--build-wall-limit" ||
         flag == "--build-memory-limit" || flag == "--build-output-limit";
}

// A build limit's value into `limits`; false, having said why, when it makes
// no sense.
bool readBuildLimit(const std::string& flag, const char* value,
                    BuildLimits& limits) {
  if (flag == "--build-time-limit" || flag == "--build-wall-limit") {
    const std::optional<double> limit = seconds(value);
    if (!limit) {
      std::cerr << "symtab-grade: " << flag
                << " takes a number of seconds above 0 and at most 86400, "
                   "not '"
                << value << "'\n";
      return false;
    }
    (flag == "--build-time-limit" ? limits.cpuSeconds : limits.wallSeconds) =
        *limit;
    return true;
  }
  const std::optional<unsigned> limit = megabytes(value);
  if (flag == "--build-memory-limit" && limit) {
    limits.memoryMegabytes = *limit;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long kilobytes = std::strtoul(value, &end, 10);
  if (flag == "--build-output-limit" && end != value && *end == '\0' &&
      errno == 0 && value[0] != '-' && kilobytes >= 1 &&
      kilobytes <= (1UL << 20)) {
    limits.outputKilobytes = kilobytes;
    return true;
  }
  std::cerr << "symtab-grade: " << flag << " takes a whole number of "
            << (flag == "--build-memory-limit" ? "megabytes from 16 to 1048576"
                                               : "kilobytes from 1 to 1048576")
            << ", not '" << value << "'\n";
  return false;
}

bool takesValue(const std::string& flag) {
  return flag == "--time-limit" || flag == "--wall-limit" ||
         flag == "--submission-limit" || flag == "--memory-limit" ||
         flag == "--json" || flag == "--sandbox" || flag == "--host" ||
         flag == "--new-table" || flag == "--build-sandboxed" ||
         flag == "--disk-limit" || isBuildFlag(flag) || flag == "--build-share";
}

// Reads one flag's value into `options`; false, having said why, when it
// makes no sense.
bool readValue(const std::string& flag, const char* value, Options& options) {
  if (flag == "--time-limit" || flag == "--wall-limit" ||
      flag == "--submission-limit") {
    const std::optional<double> limit = seconds(value);
    if (!limit) {
      std::cerr << "symtab-grade: " << flag
                << " takes a number of seconds above 0 and at most 86400, "
                   "not '"
                << value << "'\n";
      return false;
    }
    (flag == "--time-limit"   ? options.timeLimitSeconds
     : flag == "--wall-limit" ? options.wallLimitSeconds
                              : options.submissionLimitSeconds) = *limit;
  } else if (flag == "--memory-limit" || flag == "--disk-limit") {
    const std::optional<unsigned> limit = megabytes(value);
    if (!limit) {
      std::cerr << "symtab-grade: " << flag
                << " takes a whole number of megabytes from 16 to 1048576, "
                   "not '"
                << value << "'\n";
      return false;
    }
    (flag == "--memory-limit" ? options.memoryLimitMegabytes
                              : options.diskLimitMegabytes) = *limit;
  } else if (flag == "--sandbox") {
    const std::optional<SandboxMode> mode = sandboxMode(value);
    if (!mode) {
      std::cerr << "symtab-grade: --sandbox takes auto, on or off, not '"
                << value << "'\n";
      return false;
    }
    options.sandbox = *mode;
  } else if (flag == "--build-share") {
    options.buildShares.emplace_back(value);
  } else if (isBuildFlag(flag)) {
    return readBuildLimit(flag, value, options.buildLimits);
  } else if (flag == "--json") {
    options.jsonFile = value;
  } else if (flag == "--new-table") {
    options.newTable = value;
  } else if (flag == "--build-sandboxed") {
    options.buildSandboxed = std::strcmp(value, "yes") == 0;
  } else {
    options.hostPath = value;
  }
  return true;
}

// Whether the folders go with the other flags; writes what is wrong.
bool checkFolders(const Options& options) {
  const ClassOptions& group = options.group;
  const char* wrong = nullptr;
  if (!group.outDir.empty() && group.folders.empty()) {
    wrong = "--out needs the folders to grade";
  } else if (group.outDir.empty() && group.folders.size() > 1) {
    wrong = "grading several folders needs --out RESULTS";
  } else if (group.outDir.empty() && group.jobs != 0) {
    wrong = "--jobs is for grading with --out";
  } else if (!group.folders.empty() && options.inProcess) {
    wrong = "--in-process grades symtab's own table only, not a folder's";
  } else if (!group.folders.empty() && !options.hostPath.empty()) {
    wrong = "--host and a folder exclude each other";
  } else if (!group.outDir.empty() && !options.jsonFile.empty()) {
    wrong = "--json is for one table; --out writes a JSON per folder";
  } else if (options.newTable &&
             (!group.folders.empty() || !group.outDir.empty())) {
    wrong = "--new-table writes a folder; it grades none";
  } else if (options.newTable && options.newTable->empty()) {
    wrong = "--new-table needs a folder's name";
  } else if (options.sanitize && options.noSanitize) {
    wrong = "--sanitize and --no-sanitize exclude each other";
  }
  if (wrong != nullptr) {
    std::cerr << "symtab-grade: " << wrong << '\n';
  }
  return wrong == nullptr;
}

// Reads the flags; writes what is wrong and returns nothing when they make
// no sense.
std::optional<Options> parseFlags(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const ClassFlag classFlag = parseClassFlag(argc, argv, i, options.group);
    if (classFlag == ClassFlag::kBad) {
      return std::nullopt;
    }
    if (classFlag == ClassFlag::kTaken) {
      continue;
    }
    if (flag == "--strict" || flag == "--lenient" || flag == "--sanitize" ||
        ((flag == "--time-limit" || flag == "--wall-limit" ||
          flag == "--submission-limit" || flag == "--memory-limit" ||
          flag == "--sandbox" || flag == "--disk-limit" || isBuildFlag(flag) ||
          flag == "--build-share") &&
         i + 1 < argc)) {
      options.passThrough.push_back(flag);
      if (flag != "--strict" && flag != "--lenient" && flag != "--sanitize") {
        options.passThrough.emplace_back(argv[i + 1]);
      }
    }
    if (flag == "--") {
      // The rest are folders, whatever their names look like.
      options.group.folders.insert(options.group.folders.end(), argv + i + 1,
                                   argv + argc);
      break;
    }
    if (flag.empty() || flag[0] != '-') {
      options.group.folders.push_back(flag);
    } else if (flag == "--help" || flag == "-h") {
      options.help = true;
    } else if (flag == "--version") {
      options.version = true;
    } else if (flag == "--in-process") {
      options.inProcess = true;
    } else if (flag == "--strict") {
      options.strict = true;
    } else if (flag == "--lenient") {
      options.lenient = true;
    } else if (flag == "--sanitize") {
      options.sanitize = true;
    } else if (flag == "--no-sanitize") {
      options.noSanitize = true;
    } else if (takesValue(flag) && i + 1 < argc) {
      if (!readValue(flag, argv[++i], options)) {
        return std::nullopt;
      }
    } else {
      std::cerr << "symtab-grade: "
                << (takesValue(flag) ? "missing value for "
                                     : "unknown argument ")
                << flag << '\n';
      return std::nullopt;
    }
  }
  return checkFolders(options) ? std::optional<Options>(options) : std::nullopt;
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool outputFailed() {
  std::cout.flush();
  return !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  return static_cast<bool>(file);
}

bool isFile(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

// The host of symtab's own table: beside this program in the build tree,
// in lib/symtab/ when installed.
std::string ownHost() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    return "symtab-host";
  }
  const std::string self(buffer, static_cast<std::size_t>(n));
  const std::string dir = self.substr(0, self.rfind('/'));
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

// Async-signal-safe: called from endOnSignal too.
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
// first, then the grader as that signal would.
void endOnSignal(int signal) {
  HostLauncher::endOnSignal();
  restoreTerminal();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void handleEndingSignals() {
  struct sigaction action {};
  action.sa_handler = endOnSignal;
  sigemptyset(&action.sa_mask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(s, &action, nullptr);
  }
}

HostRunner::Settings runnerSettings(const Options& options) {
  HostRunner::Settings settings;
  settings.launcher.hostPath =
      options.hostPath.empty() ? ownHost() : options.hostPath;
  settings.launcher.sandbox = options.sandbox;
  settings.launcher.limits.cpuMilliseconds =
      static_cast<std::uint32_t>(std::ceil(options.timeLimitSeconds * 1000));
  settings.launcher.limits.memoryMegabytes = options.memoryLimitMegabytes;
  settings.launcher.limits.diskMegabytes = options.diskLimitMegabytes;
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

// --new-table DIR.
int newTable(const std::string& dir) {
  std::string error;
  const std::string starter = findStarterSources(error);
  if (starter.empty()) {
    std::cerr << error << '\n';
    return EXIT_FAILURE;
  }
  const int status = writeNewTable(dir, starter, std::cout, std::cerr);
  return outputFailed() ? EXIT_FAILURE : status;
}

}  // namespace

int main(int argc, char** argv) {
  // Whoever started the grader may have left SIGCHLD ignored, and then no
  // child's end could be told, the compiler's included.
  ::signal(SIGCHLD, SIG_DFL);
  saveTerminal();
  std::atexit(restoreTerminal);
  std::optional<Options> options = parseFlags(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  if (options->help || options->version) {
    std::cout << (options->help ? kUsage : "symtab-grade " SYMTAB_VERSION "\n");
    return outputFailed() ? EXIT_FAILURE : EXIT_SUCCESS;
  }
  if (options->newTable) {
    return newTable(*options->newTable);
  }
  if (!options->group.outDir.empty()) {
    // Memory errors count in a class: sanitized unless turned off.
    options->group.sanitize = !options->noSanitize;
    options->group.timeLimitSeconds = options->timeLimitSeconds;
    options->group.wallLimitSeconds = options->wallLimitSeconds;
    options->group.graderFlags = options->passThrough;
    // Each submission is a folder's table, graded by a grader of its own
    // through its host: its findings count unless --lenient says otherwise.
    if (!options->lenient && !options->strict) {
      options->group.graderFlags.emplace_back("--strict");
    }
    options->group.build.sandbox = options->sandbox;
    options->group.build.limits = options->buildLimits;
    options->group.build.shareDirs = options->buildShares;
    stopBuildsOnSignals();
    const int status = gradeClass(options->group);
    endIfBuildStopped();
    return status;
  }
  // Held until the grader ends: the host runs from its private copy.
  HostBuildResult host;
  if (!options->group.folders.empty()) {
    HostBuildOptions build;
    build.tableDir = options->group.folders[0];
    build.sanitize = options->sanitize;
    build.sandbox = options->sandbox;
    build.limits = options->buildLimits;
    build.shareDirs = options->buildShares;
    stopBuildsOnSignals();
    host = buildHost(build);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
      ::signal(s, SIG_DFL);
    }
    if (buildStopSignal() != 0) {
      host = HostBuildResult();  // its private copy removed first
      endIfBuildStopped();
    }
    std::cerr << host.messages << std::flush;
    options->buildSandboxed = host.sandboxed;
    if (!host.built) {
      // A gradebook still gets its entry: score 0, with the reason.
      if (!options->jsonFile.empty() &&
          !writeFile(options->jsonFile,
                     buildFailureDocument(host.messages, host.sandboxed))) {
        std::cerr << "symtab-grade: cannot write " << options->jsonFile << ": "
                  << std::strerror(errno) << '\n';
      }
      return EXIT_FAILURE;
    }
    options->hostPath = host.hostPath;
  }
  if (!isOpen(STDOUT_FILENO)) {
    std::cerr << "symtab-grade: standard output can no longer be written\n";
    return EXIT_FAILURE;
  }
  if (!isOpen(STDIN_FILENO)) {
    // Reads as an input that has ended; the descriptor must not be taken by
    // a pipe meanwhile.
    ::open("/dev/null", O_RDONLY);
  }
  // A file size limit must end the report with a message, as any failed
  // write does, not kill the grader without one.
  ::signal(SIGXFSZ, SIG_IGN);

  std::unique_ptr<grading::PartRunner> runner;
  HostRunner* hosted = nullptr;
  if (options->inProcess) {
    runner = std::make_unique<grading::InProcessRunner>();
  } else {
    // The grader reads its standard input a line at a time for a table that
    // asks (HostRunner), and at its closing prompt: nothing may be read
    // ahead of either.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    // The grader's own prompt must flush itself, so a lost flush shows in
    // the tests instead of passing by the tie's luck.
    std::cin.tie(nullptr);
    handleEndingSignals();
    HostLauncher::adoptStrays();
    auto hosts = std::make_unique<HostRunner>(runnerSettings(*options));
    std::string error;
    std::string notice;
    if (!hosts->prepare(error, notice)) {
      std::cerr << error << '\n';
      return EXIT_FAILURE;
    }
    if (!notice.empty()) {
      std::cerr << notice << '\n';
    }
    hosted = hosts.get();
    runner = std::move(hosts);
  }

  std::optional<ReportRecorder> recorder;
  if (!options->jsonFile.empty()) {
    recorder.emplace(std::cout.rdbuf());
  }
  std::ostream report(recorder ? &*recorder : std::cout.rdbuf());
  grading::PartLog silent;
  std::optional<JsonLog> json;
  if (recorder) {
    json.emplace(*recorder);
    if (hosted != nullptr) {
      json->ranOnHosts({options->buildSandboxed, hosted->sandboxed()});
    }
  }
  grading::PartLog& log = json ? static_cast<grading::PartLog&>(*json) : silent;
  if (options->inProcess) {
    // symtab's own table writes its listings to std::cout itself.
    std::streambuf* const own = std::cout.rdbuf(report.rdbuf());
    grading::Suite<SymbolTable>(std::cout, grading::plainTable<SymbolTable>)
        .run(*runner, log);
    std::cout.rdbuf(own);
  } else {
    grading::Suite<RemoteTable>(report, hosted->tables()).run(*runner, log);
  }
  report.flush();

  int status = EXIT_SUCCESS;
  if (!report || outputFailed()) {
    std::cerr << "symtab-grade: standard output can no longer be written\n";
    status = EXIT_FAILURE;
  }
  if (json && !writeFile(options->jsonFile, json->document())) {
    std::cerr << "symtab-grade: cannot write " << options->jsonFile << ": "
              << std::strerror(errno) << '\n';
    status = EXIT_FAILURE;
  }
  return status;
}
