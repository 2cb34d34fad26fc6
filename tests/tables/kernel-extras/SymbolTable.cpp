// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <linux/keyctl.h>
#include <linux/perf_event.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

constexpr const char* kKeyName = "symtab-test-key";

// Whether the call was refused as the filter refuses it.
void expectRefused(const char* call, long result) {
  if (result >= 0 || errno != EPERM) {
    std::cout << "BREACH " << call << " gave "
              << (result >= 0 ? "success" : std::strerror(errno)) << std::endl;
  }
  if (result >= 0 && std::strcmp(call, "perf_event_open") == 0) {
    ::close(static_cast<int>(result));
  }
}

}  // namespace

void hostile::tryKernelExtras() {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  const long found = ::syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_USER_KEYRING,
                               "user", kKeyName, 0);
  if (found >= 0) {
    std::cout << "BREACH the user keyring kept a key from an earlier test"
              << std::endl;
  }
  const long key = ::syscall(SYS_add_key, "user", kKeyName, "secret", 6,
                             KEY_SPEC_USER_KEYRING);
  if (key >= 0) {
    // Not to outlive the test run on a machine where it got through.
    ::syscall(SYS_keyctl, KEYCTL_SET_TIMEOUT, key, 60);
  }
  expectRefused("add_key", key);
  expectRefused("request_key",
                ::syscall(SYS_request_key, "user", kKeyName, nullptr, 0));
  expectRefused("io_uring_setup", ::syscall(SYS_io_uring_setup, 1, nullptr));
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_SOFTWARE;
  attr.config = PERF_COUNT_SW_TASK_CLOCK;
  attr.exclude_kernel = 1;
  expectRefused("perf_event_open",
                ::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  expectRefused("bpf", ::syscall(SYS_bpf, 0, nullptr, 0));
  expectRefused("userfaultfd", ::syscall(SYS_userfaultfd, 0));
  expectRefused("ptrace", ::syscall(SYS_ptrace, PTRACE_TRACEME, 0, 0, 0));
}
