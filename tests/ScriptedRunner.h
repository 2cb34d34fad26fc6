// A runner on the scripted table's host (tests/tables/scripted), without a
// sandbox, so that each test shows how the runner tells one way of ending;
// shared by the tests of the runner, its replies and its launcher.
#ifndef SYMTAB_TESTS_SCRIPTEDRUNNER_H
#define SYMTAB_TESTS_SCRIPTEDRUNNER_H

#include <chrono>
#include <cstdint>

#include "TestSupport.h"
#include "run/HostRunner.h"

inline HostRunner::Settings scriptedRunner(std::chrono::milliseconds cpu,
                                           std::chrono::milliseconds wall) {
  HostRunner::Settings settings;
  settings.launcher.hostPath = SYMTAB_SCRIPTED_HOST;
  settings.launcher.launcherPath = SYMTAB_LAUNCHER;
  settings.launcher.sandbox = sys::SandboxMode::kOff;
  settings.launcher.limits.cpuMilliseconds =
      static_cast<std::uint32_t>(cpu.count());
  settings.launcher.limits.memoryMegabytes = 256;
  settings.launcher.limits.sanitized = SYMTAB_UNDER_ASAN != 0;
  settings.wallLimit = wall;
  return settings;
}

#endif  // SYMTAB_TESTS_SCRIPTEDRUNNER_H
