// symtab-page-build: the compiles of the page on a student's table, in the
// build's box (see PageObjects.h). web/build-table.sh runs it and links what
// it prints.
//
//   symtab-page-build [--sandbox auto|on|off] [--cpu-limit SECONDS]
//     --table DIR --work DIR [--share DIR]... [--ours DIR]... [--source
//     FILE]... -- COMPILER [FLAG]...
//
// Prints a line for each object, in the link's order: its path, a tab, and
// the table's source it came from as a message names it (nothing for the
// page's own). The compilers' messages go to standard error. Exit status 0
// when all compiled, 1 when the table does not build, 2 for bad arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "page/PageObjects.h"
#include "sys/Io.h"
#include "text/Shown.h"

namespace {

constexpr const char* kUsage =
    "usage: symtab-page-build [--sandbox auto|on|off] [--cpu-limit SECONDS] "
    "--table DIR --work DIR [--share DIR]... [--ours DIR]... [--source "
    "FILE]... -- COMPILER "
    "[FLAG]...\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "symtab-page-build: %s\n%s", why.c_str(), kUsage);
  return 2;
}

bool parseSandbox(const std::string& word, sys::SandboxMode& mode) {
  if (word == "auto") {
    mode = sys::SandboxMode::kAutomatic;
  } else if (word == "on") {
    mode = sys::SandboxMode::kOn;
  } else if (word == "off") {
    mode = sys::SandboxMode::kOff;
  } else {
    return false;
  }
  return true;
}

bool parseSeconds(const std::string& word, double& seconds) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(word.c_str(), &end);
  if (word.empty() || *end != '\0' || errno != 0 || !(value > 0) ||
      value > 3600) {
    return false;
  }
  seconds = value;
  return true;
}

int run(int argc, char** argv) {
  page::PageBuild build;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; at += 2) {
    const std::string flag = argv[at];
    if (at + 1 >= argc) {
      return usage(flag + " needs a value");
    }
    const std::string value = argv[at + 1];
    if (flag == "--table") {
      build.tableDir = value;
    } else if (flag == "--work") {
      build.workDir = value;
    } else if (flag == "--share") {
      build.shareDirs.push_back(value);
    } else if (flag == "--ours") {
      build.ourFolders.push_back(value);
    } else if (flag == "--source") {
      build.pageSources.push_back(value);
    } else if (flag == "--sandbox") {
      if (!parseSandbox(value, build.sandbox)) {
        return usage("--sandbox takes auto, on or off");
      }
    } else if (flag == "--cpu-limit") {
      if (!parseSeconds(value, build.limits.cpuSeconds)) {
        return usage("--cpu-limit takes seconds, more than 0, at most 3600");
      }
    } else {
      return usage("unknown flag " + flag);
    }
  }
  for (++at; at < argc; ++at) {
    (build.compiler.empty() ? build.compiler : build.flags)
        .emplace_back(argv[at]);
  }
  if (build.tableDir.empty() || build.workDir.empty() ||
      build.compiler.empty()) {
    return usage("--table, --work and a compiler are needed");
  }
  const sys::Expected<page::PageObjects> built = page::buildPageObjects(build);
  // The compilers' messages quote the table's sources: through the door.
  if (!built) {
    std::fputs(shown::asOutput(built.error().what).text().c_str(), stderr);
    return 1;
  }
  std::fputs(shown::asOutput(built->messages).text().c_str(), stderr);
  std::string listing;
  for (const page::PageObject& object : built->objects) {
    listing += object.path + "\t" + object.tableSource + "\n";
  }
  if (const sys::Status written = sys::writeAll(STDOUT_FILENO, listing);
      !written) {
    std::fprintf(stderr, "symtab-page-build: cannot write the objects: %s\n",
                 written.error().what.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Memory running out is said, not left to terminate().
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "symtab-page-build: %s\n", error.what());
    return 1;
  }
}
