// symtab-grade: runs the grading suite on the table it was built with. The
// report is the same on every run, since the suite's random draws are never
// seeded. Each test runs in a process of its own (see IsolatedRunner.h); for
// a table that fails nowhere the report is the one testMe() writes.
//
// Exit status: 0 once the report is complete, whatever the table did; 1 when
// standard output or the --json file could not be written; 2 for bad flags.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "GradeJson.h"
#include "IsolatedRunner.h"
#include "SymbolTable.h"
#include "testMe.h"

namespace {

constexpr const char* kUsage =
    "usage: symtab-grade [--time-limit SECONDS] [--json FILE] [--in-process]\n"
    "  --time-limit SECONDS  stop a test still running after SECONDS "
    "(default 10)\n"
    "  --json FILE           also write the results to FILE as Gradescope's "
    "results.json\n"
    "  --in-process          run every test in this process (testMe()): "
    "no time limit,\n"
    "                        and a crash ends the whole run\n";

struct Options {
  double timeLimitSeconds = 10;
  std::string jsonFile;
  bool inProcess = false;
  bool help = false;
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

// Reads the flags; writes what is wrong and returns nothing when they make
// no sense.
std::optional<Options> parseFlags(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool hasValue = i + 1 < argc;
    if (flag == "--help" || flag == "-h") {
      options.help = true;
    } else if (flag == "--in-process") {
      options.inProcess = true;
    } else if (flag == "--time-limit" && hasValue) {
      const std::optional<double> limit = seconds(argv[++i]);
      if (!limit) {
        std::cerr << "symtab-grade: --time-limit takes a number of seconds "
                     "above 0 and at most 86400, not '"
                  << argv[i] << "'\n";
        return std::nullopt;
      }
      options.timeLimitSeconds = *limit;
    } else if (flag == "--json" && hasValue) {
      options.jsonFile = argv[++i];
    } else {
      std::cerr << "symtab-grade: "
                << (flag == "--time-limit" || flag == "--json"
                        ? "missing value for "
                        : "unknown argument ")
                << flag << '\n';
      return std::nullopt;
    }
  }
  return options;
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

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parseFlags(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << kUsage;
    return outputFailed() ? EXIT_FAILURE : EXIT_SUCCESS;
  }
  if (!isOpen(STDOUT_FILENO)) {
    std::cerr << "symtab-grade: standard output can no longer be written\n";
    return EXIT_FAILURE;
  }
  if (!isOpen(STDIN_FILENO)) {
    // Reads as an input that has ended; the descriptor must not be taken by
    // a pipe of the runner meanwhile.
    ::open("/dev/null", O_RDONLY);
  }
  // A file size limit must end the report with a message, as any failed
  // write does, not kill the grader without one.
  ::signal(SIGXFSZ, SIG_IGN);

  std::optional<ReportRecorder> recorder;
  if (!options->jsonFile.empty()) {
    recorder.emplace(std::cout);
  }
  std::unique_ptr<grading::PartRunner> runner;
  IsolatedRunner* isolated = nullptr;
  if (options->inProcess) {
    runner = std::make_unique<grading::InProcessRunner>();
  } else {
    IsolatedRunner::prepareStdin();
    // The grader's own prompt must flush itself, so a lost flush shows in
    // the tests instead of passing by the tie's luck. The parts run tied
    // again (see IsolatedRunner.cpp).
    std::cin.tie(nullptr);
    const auto limit = std::chrono::duration<double>(options->timeLimitSeconds);
    std::function<void(const std::string&)> heard;
    if (recorder) {
      heard = [&recorder](const std::string& bytes) {
        recorder->recordOnly(bytes);
      };
    }
    auto own = std::make_unique<IsolatedRunner>(
        std::chrono::ceil<std::chrono::milliseconds>(limit), heard);
    isolated = own.get();
    runner = std::move(own);
  }
  grading::PartLog silent;
  std::optional<JsonLog> json;
  if (recorder) {
    json.emplace(*recorder, isolated);
  }
  grading::Suite<SymbolTable>().run(*runner, json ? *json : silent);

  int status = EXIT_SUCCESS;
  if (outputFailed()) {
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
