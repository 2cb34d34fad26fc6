#include "PageRoute.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "build/HostBuild.h"
#include "build/TableFolder.h"
#include "sys/Process.h"
#include "sys/Spawn.h"

#ifndef SYMTAB_WEB_SOURCE_DIR
#define SYMTAB_WEB_SOURCE_DIR ""
#endif
#ifndef SYMTAB_WEB_INSTALL_DIR
#define SYMTAB_WEB_INSTALL_DIR "../share/symtab/web"
#endif

namespace {

std::string programFolder() {
  const sys::Expected<std::string> self = sys::selfExe();
  return self ? self->substr(0, self->rfind('/')) : std::string(".");
}

// The folder of build-table.sh: the installed one beside this program, else
// the source tree's web/ (this program run from its build tree).
std::string pageSources() {
  const std::string installed = programFolder() + "/" + SYMTAB_WEB_INSTALL_DIR;
  if (::access((installed + "/build-table.sh").c_str(), R_OK) == 0) {
    std::array<char, PATH_MAX> resolved{};
    return ::realpath(installed.c_str(), resolved.data()) != nullptr
               ? std::string(resolved.data())
               : absolutePath(installed);
  }
  return SYMTAB_WEB_SOURCE_DIR;
}

// symtab-page-build: beside this program in the build tree, in lib/symtab/
// when installed.
std::string pageBuilder() {
  const std::string dir = programFolder();
  std::string beside = dir + "/symtab-page-build";
  if (::access(beside.c_str(), X_OK) == 0) {
    return beside;
  }
  return dir + "/../lib/symtab/symtab-page-build";
}

// The first of the tools the build and the serving need that PATH lacks,
// with its Debian package; nothing missing is an empty name.
std::pair<std::string, std::string> missingTool() {
  static const std::array<std::pair<const char*, const char*>, 3> tools = {
      {{"em++", "emscripten"}, {"emnm", "emscripten"}, {"node", "nodejs"}}};
  for (const auto& [tool, package] : tools) {
    if (!sys::findInPath(tool)) {
      return {tool, package};
    }
  }
  return {};
}

// `word` as one word of a POSIX shell's command line.
std::string shellWord(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Runs build-table.sh on the folder; what it prints on standard output (the
// site's folder) is returned through `printed`, its messages go to standard
// error. The folder and every path go to it through its environment, never
// through a command line.
int runBuild(const std::string& web, std::string& printed) {
  std::array<int, 2> pipeEnds{};
  if (::pipe(pipeEnds.data()) != 0) {
    std::cerr << "symtab-grade: cannot start the page's build\n";
    return EXIT_FAILURE;
  }
  sys::SpawnOptions options;
  options.argv = {"/bin/sh", web + "/build-table.sh"};
  options.fds = {{0, STDIN_FILENO}, {1, pipeEnds[1]}, {2, STDERR_FILENO}};
  const sys::Expected<pid_t> child = sys::spawn(options);
  ::close(pipeEnds[1]);
  if (!child) {
    ::close(pipeEnds[0]);
    std::cerr << "symtab-grade: cannot start the page's build: "
              << child.error().what << '\n';
    return EXIT_FAILURE;
  }
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(pipeEnds[0], buffer.data(), buffer.size());
    if (n > 0) {
      printed.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeEnds[0]);
  const sys::Expected<int> status = sys::waitFor(*child);
  if (!status || !WIFEXITED(*status)) {
    return EXIT_FAILURE;
  }
  return WEXITSTATUS(*status);
}

}  // namespace

int buildPage(const std::string& folder, const std::string& site) {
  const sys::Expected<std::string> table = hostbuild::tableFolder(folder);
  if (!table) {
    std::cerr << "symtab-grade: " << table.error().what << '\n';
    return 2;
  }
  if (const auto [tool, package] = missingTool(); !tool.empty()) {
    std::cerr << "symtab-grade: the page needs " << tool
              << " (Debian: " << package << ")\n";
    return 2;
  }
  const sys::Expected<std::string> cache = defaultCacheDir();
  if (!cache) {
    std::cerr << "symtab-grade: " << cache.error().what << '\n';
    return EXIT_FAILURE;
  }
  const std::string web = pageSources();
  ::setenv("SYMTAB_TABLE", absolutePath(*table).c_str(), 1);
  ::setenv("SYMTAB_CALLER_DIR", absolutePath(".").c_str(), 1);
  ::setenv("SYMTAB_PAGE_BUILDER", pageBuilder().c_str(), 1);
  ::setenv("SYMTAB_PAGE_WORK", (*cache + "/page").c_str(), 1);
  if (site.empty()) {
    ::unsetenv("SYMTAB_PAGE_SITE");
  } else {
    ::setenv("SYMTAB_PAGE_SITE", absolutePath(site).c_str(), 1);
  }
  std::string printed;
  const int status = runBuild(web, printed);
  if (status != 0) {
    return status;
  }
  while (!printed.empty() && printed.back() == '\n') {
    printed.pop_back();
  }
  std::cout << "node " << shellWord(web + "/serve.mjs") << ' '
            << shellWord(printed) << '\n';
  std::cout.flush();
  return std::cout ? EXIT_SUCCESS : EXIT_FAILURE;
}
