/*
 * Turns the launcher's settings into a command line and reads them back, matching words by
 * position alone. Both directions must therefore keep the same order. Parsing stops at the first
 * bad word with an error that quotes or names it, so a caller gets settings only when every word
 * has passed.
 */
#include "launcher/LauncherProtocol.h"

#include <cstdint>
#include <limits>

namespace launcher {

namespace {

// The program's name and the eight words after it; a new word changes this count, the message
// below and both functions.
constexpr std::size_t kArgumentCount = 9;

// A decimal number of at most 32 bits, digits only.
bool readCount(const std::string& word, std::uint32_t& into) {
  // Ten digits hold 4294967295, the largest result, and cannot overflow the 64-bit sum.
  if (word.empty() || word.size() > 10) {
    return false;
  }
  std::uint64_t value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 4294967296 also has ten digits, so length alone is not enough; on failure `into` keeps its old
  // value.
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  into = static_cast<std::uint32_t>(value);
  return true;
}

bool readFlag(const std::string& word, bool& into) {
  if (word != "0" && word != "1") {
    return false;
  }
  into = word == "1";
  return true;
}

}  // namespace

std::vector<std::string> launcherArguments(const std::string& program,
                                           const Arguments& arguments) {
  const launcher::HostLimits& limits = arguments.limits;
  return {program,
          arguments.hostPath,
          std::to_string(limits.cpuMilliseconds),
          std::to_string(limits.memoryMegabytes),
          std::to_string(limits.diskMegabytes),
          limits.sanitized ? "1" : "0",
          arguments.sandboxed ? "1" : "0",
          std::to_string(limits.maxTasks),
          arguments.taskFolderFd < 0 ? "-"
                                     : std::to_string(arguments.taskFolderFd)};
}

sys::Expected<Arguments> parseArguments(const std::vector<std::string>& argv) {
  if (argv.size() != kArgumentCount) {
    // An empty vector has no program name to subtract, and size() - 1 would wrap around.
    return sys::fail("expected 8 arguments, got " +
                     std::to_string(argv.empty() ? 0 : argv.size() - 1));
  }
  Arguments arguments;
  arguments.hostPath = argv[1];
  if (arguments.hostPath.empty()) {
    return sys::fail("the host's path is empty");
  }
  launcher::HostLimits& limits = arguments.limits;
  // Row i reads argv[2 + i] straight into `limits` through its reference, so the rows follow the
  // command line's order.
  const struct {
    const char* name;
    std::uint32_t& into;
    bool positive;
  } counts[] = {{"CPU-MS", limits.cpuMilliseconds, true},
                {"MEMORY-MB", limits.memoryMegabytes, true},
                {"DISK-MB", limits.diskMegabytes, false}};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string& word = argv[2 + i];
    if (!readCount(word, counts[i].into) ||
        (counts[i].positive && counts[i].into == 0)) {
      return sys::fail(std::string(counts[i].name) + " is not a " +
                       (counts[i].positive ? "positive " : "") +
                       "whole number: '" + word + "'");
    }
  }
  if (!readFlag(argv[5], limits.sanitized)) {
    return sys::fail("SANITIZED is not 0 or 1: '" + argv[5] + "'");
  }
  if (!readFlag(argv[6], arguments.sandboxed)) {
    return sys::fail("SANDBOXED is not 0 or 1: '" + argv[6] + "'");
  }
  if (!readCount(argv[7], limits.maxTasks) || limits.maxTasks == 0) {
    return sys::fail("MAX-TASKS is not a positive whole number: '" + argv[7] +
                     "'");
  }
  std::uint32_t folder = 0;
  // "-" leaves the default of -1, which launcherArguments writes as "-" again.
  if (argv[8] != "-") {
    // 2147483648 fits the unsigned count but not an int, so it is refused before the cast.
    if (!readCount(argv[8], folder) ||
        folder > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
      return sys::fail("TASK-FOLDER-FD is not a descriptor or '-': '" +
                       argv[8] + "'");
    }
    arguments.taskFolderFd = static_cast<int>(folder);
  }
  return arguments;
}

}  // namespace launcher
