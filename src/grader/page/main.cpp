// symtab-page-build: the compiles of the page on a student's table, in the
// build's box (see PageObjects.h). web/build-table.sh runs it and links what
// it prints.
//
//   symtab-page-build [--sandbox auto|on|off] [--cpu-limit SECONDS]
//     --table DIR --work DIR [--share DIR]... [--ours DIR]... [--source
//     FILE]... [--nm PROGRAM] [--facts FILE] [--probe FILE --native WORD
//     [--native WORD]...] -- COMPILER [FLAG]...
//
// Prints a line for each object to link, in the link's order: its path, a
// tab, and the table's source it came from as a message names it (nothing
// for the page's own); with --nm, the table's objects that define main are
// left out, as the grader leaves them out, with the grader's line. The
// table's layout is read as the grader reads it (build/Layout.h), and the
// page's sources compiled with the names it found; --facts writes what the
// page is to say of it, as the page's table.json. The compilers' messages
// go to standard error. Exit status 0 when all compiled, 1 when the table
// does not build, 2 for bad arguments. --probe names the native probe of
// the table's hashFunction (web/binding/HashProbe.h), built by the native
// compiler that the --native words name, and run in the box; its answer,
// or why there is none, goes into the facts, which the page compares with
// its own.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "build/Layout.h"
#include "build/Sources.h"
#include "page/PageObjects.h"
#include "sys/Io.h"
#include "text/Shown.h"

namespace {

constexpr const char* kUsage =
    "usage: symtab-page-build [--sandbox auto|on|off] [--cpu-limit SECONDS] "
    "--table DIR --work DIR [--share DIR]... [--ours DIR]... [--source "
    "FILE]... [--nm PROGRAM] [--facts FILE] [--probe FILE --native WORD "
    "[--native WORD]...] -- COMPILER "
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

// What the page says of the table beside drawing it: whose it is, and why
// its chains or its keys' buckets are not checked, where they are not.
std::string factsOf(const page::PageObjects& built) {
  nlohmann::json facts = {{"student", true}};
  if (!built.layout.why.empty()) {
    facts["chainsUnread"] = built.layout.why;
  }
  if (!built.layout.placementWhy.empty()) {
    facts["placementUnchecked"] = built.layout.placementWhy;
  }
  if (!built.nativeHomes.empty()) {
    facts["nativeHomes"] = built.nativeHomes;
  } else if (!built.probeWhy.empty()) {
    facts["hashUncompared"] = built.probeWhy;
  }
  // The reader's words name no file, but a why is the reader's answer:
  // escaped for any byte.
  return facts.dump(-1, ' ', true) + "\n";
}

// The grader's line for the sources left out, in the page's build's name.
std::string leftOutLine(const std::vector<std::string>& leftOut) {
  const std::string line = hostbuild::leftOutLine(leftOut);
  return line.empty() ? line : "symtab:" + line.substr(line.find(':') + 1);
}

int run(int argc, char** argv) {
  page::PageBuild build;
  build.layoutProgram = hostbuild::layoutProgram();
  std::string factsFile;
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
    } else if (flag == "--nm") {
      build.symbolLister = value;
    } else if (flag == "--facts") {
      factsFile = value;
    } else if (flag == "--probe") {
      build.probeSource = value;
    } else if (flag == "--native") {
      build.nativeCompiler.push_back(value);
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
  std::fputs(shown::asOutput(built->messages + leftOutLine(built->leftOut))
                 .text()
                 .c_str(),
             stderr);
  if (!factsFile.empty()) {
    if (const sys::Status written = sys::writeFile(factsFile, factsOf(*built));
        !written) {
      std::fprintf(stderr, "symtab-page-build: cannot write %s: %s\n",
                   factsFile.c_str(), written.error().what.c_str());
      return 1;
    }
  }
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
