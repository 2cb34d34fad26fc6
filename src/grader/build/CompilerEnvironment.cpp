/*
 * Filters the grader's environment down to an allow list and adds a TMPDIR that suits the box. A
 * variable not named here is dropped, so a new one must be added on purpose.
 */
#include "build/CompilerEnvironment.h"

#include "sys/BwrapPolicy.h"
#include "sys/Path.h"

namespace {

bool startsWith(const std::string& text, const char* start) {
  return text.rfind(start, 0) == 0;
}

}  // namespace

std::vector<std::string> compilerEnvironment(const BuildBox& box,
                                             const char* const* environment) {
  std::vector<std::string> env;
  bool hasPath = false;
  for (const char* const* entry = environment; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const bool path = startsWith(variable, "PATH=");
    // "LC_" has no '=' so that it covers the whole family, such as LC_ALL and LC_MESSAGES.
    if (path || startsWith(variable, "LANG=") ||
        startsWith(variable, "LANGUAGE=") || startsWith(variable, "LC_")) {
      env.push_back(variable);
      hasPath = hasPath || path;
    }
  }
  if (!hasPath) {
    env.emplace_back("PATH=/usr/bin:/bin");
  }
  env.push_back("TMPDIR=" + (box.confined ? std::string(sys::kBoxTmp)
                                          : sys::joinPath(box.outDir, "tmp")));
  return env;
}
