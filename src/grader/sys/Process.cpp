/*
 * Finds program files, through /proc for the running one and through isProgram's check of each
 * candidate for a named one.
 */
#include "sys/Process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace sys {

namespace {

bool isProgram(const std::string& path) {
  struct stat info {};
  // Folders can pass X_OK too, hence the test for a regular file.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Expected<std::string> selfExe() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) {
    return failErrno("cannot find this program");
  }
  // readlink cuts a long path without an error, so a full buffer is taken as cut.
  if (static_cast<std::size_t>(n) == sizeof buffer) {
    return fail("cannot find this program: its path is too long", ENAMETOOLONG);
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string> findInPath(const std::string& name) {
  if (name.empty()) {
    return std::nullopt;
  }
  if (name.find('/') != std::string::npos) {
    return isProgram(name) ? std::optional<std::string>(name) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = folders.find(':', start);
    // With no further ':', end is npos and the rest is taken. "/bin::/opt" gives "/bin", ""
    // (searched as ".") and "/opt".
    const std::string folder = folders.substr(start, end - start);
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (isProgram(candidate)) {
      return candidate;
    }
    if (end == std::string::npos) {
      return std::nullopt;
    }
    start = end + 1;
  }
}

}  // namespace sys
