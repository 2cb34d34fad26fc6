/*
 * Finds the real files behind a compiler and decides whether the box can show them.
 * locateCompiler() resolves the driver, has it name its helper programs through runBuildSteps(),
 * and gathers those outside the system's folders; compilerRefusal() then holds that list against
 * the folder the user named. An empty driver comes with an empty list, which compilerRefusal()
 * does not refuse, so the caller has to look at the driver itself.
 */
#include "build/CompilerPlace.h"

#include <pwd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

#include "build/BuildSteps.h"
#include "sys/Process.h"

namespace hostbuild {
namespace {

// The programs a C++ driver runs for a build, as -print-prog-name names
// them.
constexpr const char* kDriverPrograms[] = {"cc1plus", "as", "ld", "collect2"};

std::string realPathOf(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved)
                                                       : std::string();
}

// The words the driver printed for `-print-prog-name=NAME`, one a line.
std::vector<std::string> askedPrograms(const std::vector<std::string>& compiler,
                                       const BuildLimits& limits) {
  std::vector<BuildStep> steps;
  for (const char* name : kDriverPrograms) {
    BuildStep step;
    step.argv = compiler;
    step.argv.push_back(std::string("-print-prog-name=") + name);
    step.what = std::string("asking the compiler for ") + name;
    steps.push_back(std::move(step));
  }
  BuildBox unconfined;
  runBuildSteps(steps, unconfined, limits);
  std::vector<std::string> said;
  for (const BuildStep& step : steps) {
    std::string line = step.messages.substr(0, step.messages.find('\n'));
    // A driver that does not find a program prints the bare name back, such as "as"; asking for a
    // leading '/' drops that answer. A step that never started still has status -1 and is dropped
    // too.
    if (step.status == 0 && !line.empty() && line[0] == '/') {
      said.push_back(std::move(line));
    }
  }
  return said;
}

// The fixed two are there even if the user database lists nothing. An account whose folder does
// not exist resolves to an empty string and is skipped.
std::vector<std::string> homeFolders() {
  std::set<std::string> homes = {"/home", "/root"};
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    const std::string home = realPathOf(entry->pw_dir);
    if (!home.empty() && home != "/") {
      homes.insert(home);
    }
  }
  ::endpwent();
  return {homes.begin(), homes.end()};
}

}  // namespace

// Compares names only, so both paths should be resolved already and `folder` should have no
// trailing '/'. The character after the prefix must be '/': "/opt/gcc-12" is not inside
// "/opt/gcc", as its character 8 is '-'. The root needs its own case because it already ends in
// that '/'.
bool inFolder(const std::string& path, const std::string& folder) {
  if (folder == "/") {
    return !path.empty() && path[0] == '/';
  }
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

CompilerPlace locateCompiler(const std::vector<std::string>& compiler,
                             const BuildLimits& limits) {
  CompilerPlace place;
  const std::string found = sys::findInPath(compiler[0]).value_or("");
  place.driver = found.empty() ? std::string() : realPathOf(found);
  if (place.driver.empty()) {
    return place;
  }
  // A set, since two programs may resolve to one file; it also gives the list a fixed order.
  std::set<std::string> outside;
  if (!inSystemFolder(place.driver)) {
    outside.insert(place.driver);
  }
  BuildLimits asking = limits;
  // Only ever shortens the limit: 120 seconds become 30, while 10 stay 10.
  asking.wallSeconds = std::min(asking.wallSeconds, 30.0);
  for (const std::string& program : askedPrograms(compiler, asking)) {
    const std::string real = realPathOf(program);
    if (!real.empty() && !inSystemFolder(real)) {
      outside.insert(real);
    }
  }
  place.outside.assign(outside.begin(), outside.end());
  return place;
}

std::string compilerRefusal(const CompilerPlace& place,
                            const std::string& compilerDir,
                            const std::vector<KeptFolder>& kept) {
  if (!compilerDir.empty()) {
    std::vector<KeptFolder> hidden = kept;
    for (const std::string& home : homeFolders()) {
      hidden.push_back({home, "a home folder"});
    }
    for (const auto& [path, what] : hidden) {
      // One not made yet (the results) is taken as given.
      std::string real = realPathOf(path);
      real = real.empty() ? path : real;
      // Asks whether the hidden folder lies in the compiler's, not the reverse: /home/user/gcc is
      // accepted although it is under a home, while /home/user or /home is refused because binding
      // it would show the home itself.
      if (inFolder(real, compilerDir)) {
        std::string line = "symtab-grade: --compiler-dir ";
        line += compilerDir;
        line += " holds ";
        line += what;
        line += " (";
        line += real;
        line +=
            "); it is bound read-only in every build's box, so it may hold "
            "only the compiler";
        return line;
      }
    }
  }
  // Each outside program must be covered, and the first that is not decides the message. With no
  // folder named, one such program is enough to refuse.
  for (const std::string& path : place.outside) {
    if (compilerDir.empty() || !inFolder(path, compilerDir)) {
      return "symtab-grade: the compiler's " + path +
             " lies outside the system's folders, which are all the build's "
             "box shows; name the folder that holds it with --compiler-dir "
             "DIR";
    }
  }
  return {};
}

}  // namespace hostbuild
