#include "launcher/HostFilter.h"

#include <sched.h>
#include <seccomp.h>
#include <sys/ptrace.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Calls a table has no use for. Those that this libseccomp or this machine
// does not know are left out: the kernel has no such call to deny.
constexpr const char* kDenied[] = {
    // Kernel interfaces that a table never needs and that keep state past
    // the part or reach far into the kernel.
    "io_uring_setup", "io_uring_enter", "io_uring_register", "perf_event_open",
    "add_key", "request_key", "keyctl", "bpf", "userfaultfd",
    // Other processes' memory, descriptors and signals.
    "process_vm_readv", "process_vm_writev", "pidfd_open", "pidfd_getfd",
    "pidfd_send_signal",
    // Mounts, namespaces and the root.
    "mount", "umount2", "unshare", "setns", "pivot_root", "chroot", "open_tree",
    "move_mount", "fsopen", "fsconfig", "fsmount", "fspick", "mount_setattr",
    "open_by_handle_at",
    // Processes of any kind but threads; see processRules for clone.
    "fork", "vfork",
    // The machine's.
    "reboot", "kexec_load", "kexec_file_load", "init_module", "finit_module",
    "delete_module", "swapon", "swapoff", "acct"};

// The calls that send a signal, each naming its target process first.
constexpr const char* kSignalling[] = {"kill", "tkill", "tgkill",
                                       "rt_sigqueueinfo", "rt_tgsigqueueinfo"};

// Namespaces that clone could make along with a thread.
constexpr std::uint64_t kNamespaceFlags[] = {
    CLONE_NEWNS,  CLONE_NEWUSER, CLONE_NEWPID,   CLONE_NEWNET,
    CLONE_NEWIPC, CLONE_NEWUTS,  CLONE_NEWCGROUP};

// A sanitized host may also start LeakSanitizer's tracer, a process that
// shares the host's memory and is not traced itself. The filter cannot
// compare one argument twice in one rule, so each rule refuses a clone
// that has neither CLONE_THREAD nor one of these: what it allows is a
// process that shares the host's memory and is not traced, which ends with
// the part as every process of the part does.
constexpr std::uint64_t kTracerFlags[] = {CLONE_VM, CLONE_UNTRACED};

// What the tracer asks of ptrace: to stop each of the host's threads, read
// its registers and let it go on. The requests are small numbers and a
// block from 0x4200; any other is refused.
constexpr long kTracerRequests[] = {PTRACE_ATTACH, PTRACE_DETACH, PTRACE_CONT,
                                    PTRACE_GETREGSET};
constexpr long kRequestBlocks[][2] = {{0, 0x40}, {0x4200, 0x4240}};

const std::uint32_t kRefused = SCMP_ACT_ERRNO(EPERM);

// A comparison of a call's first argument. libseccomp's SCMP_A0 is a C
// compound literal, which C++ has not.
scmp_arg_cmp firstArgument(scmp_compare op, scmp_datum_t a,
                           scmp_datum_t b = 0) {
  scmp_arg_cmp compare{};
  compare.arg = 0;
  compare.op = op;
  compare.datum_a = a;
  compare.datum_b = b;
  return compare;
}

int denyByName(scmp_filter_ctx filter, const char* name) {
  const int call = seccomp_syscall_resolve_name(name);
  if (call == __NR_SCMP_ERROR || call < 0) {
    return 0;
  }
  return -seccomp_rule_add(filter, kRefused, call, 0);
}

// Signals to the host's own process only: kill(0) and negative pids name
// groups, and the host's group could hold none but itself, but there is no
// call a table needs them for.
int signalRules(scmp_filter_ctx filter, pid_t self) {
  for (const char* name : kSignalling) {
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR || call < 0) {
      continue;
    }
    const int failed = seccomp_rule_add(
        filter, kRefused, call, 1,
        firstArgument(SCMP_CMP_NE, static_cast<scmp_datum_t>(self)));
    if (failed != 0) {
      return -failed;
    }
  }
  return 0;
}

// Lowering the limits of another process could end it, the grader's too.
// The C library names the caller as 0, and the filter cannot allow two
// values in one rule, so 0 is the one process whose limits may change.
int limitRules(scmp_filter_ctx filter) {
  return -seccomp_rule_add(filter, kRefused, SCMP_SYS(prlimit64), 1,
                           firstArgument(SCMP_CMP_NE, 0));
}

// clone makes a thread only with CLONE_THREAD; clone3 hides its flags in
// memory that a filter cannot read, so it is refused as if the kernel had
// none, and the C library falls back to clone.
int processRules(scmp_filter_ctx filter, bool sanitized) {
  int failed =
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  // Without CLONE_THREAD a clone makes a process: refused, but for the
  // sanitizer's tracer.
  if (failed == 0 && !sanitized) {
    failed =
        seccomp_rule_add(filter, kRefused, SCMP_SYS(clone), 1,
                         firstArgument(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  }
  for (const std::uint64_t flag : kTracerFlags) {
    if (failed == 0 && sanitized) {
      const std::uint64_t mask = CLONE_THREAD | flag;
      failed = seccomp_rule_add(filter, kRefused, SCMP_SYS(clone), 1,
                                firstArgument(SCMP_CMP_MASKED_EQ, mask, 0));
    }
  }
  for (const std::uint64_t flag : kNamespaceFlags) {
    if (failed == 0) {
      failed = seccomp_rule_add(filter, kRefused, SCMP_SYS(clone), 1,
                                firstArgument(SCMP_CMP_MASKED_EQ, flag, flag));
    }
  }
  return -failed;
}

bool tracerNeeds(long request) {
  for (const long needed : kTracerRequests) {
    if (request == needed) {
      return true;
    }
  }
  return false;
}

// ptrace for a sanitized host: the tracer's requests only.
int traceRules(scmp_filter_ctx filter) {
  int failed = seccomp_rule_add(
      filter, kRefused, SCMP_SYS(ptrace), 1,
      firstArgument(SCMP_CMP_GE,
                    static_cast<scmp_datum_t>(kRequestBlocks[1][1])));
  for (const auto& block : kRequestBlocks) {
    for (long request = block[0]; failed == 0 && request < block[1];
         ++request) {
      if (!tracerNeeds(request)) {
        failed = seccomp_rule_add(
            filter, kRefused, SCMP_SYS(ptrace), 1,
            firstArgument(SCMP_CMP_EQ, static_cast<scmp_datum_t>(request)));
      }
    }
  }
  return -failed;
}

int addRules(scmp_filter_ctx filter, const HostFilterSettings& settings) {
  for (const char* name : kDenied) {
    if (const int failed = denyByName(filter, name); failed != 0) {
      return failed;
    }
  }
  const int traced =
      settings.sanitized ? traceRules(filter) : denyByName(filter, "ptrace");
  if (traced != 0) {
    return traced;
  }
  if (const int failed = signalRules(filter, settings.self); failed != 0) {
    return failed;
  }
  if (const int failed = limitRules(filter); failed != 0) {
    return failed;
  }
  return processRules(filter, settings.sanitized);
}

}  // namespace

sys::Status loadHostFilter(const HostFilterSettings& settings) {
  // What is not named is allowed: the filter closes known ways out, and a
  // table's ordinary calls, whatever its C library makes of them, go on.
  // A call of another architecture's (int 0x80, x32) ends the process, as
  // libseccomp does by default: no table makes one by accident.
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    return sys::fail("cannot make the host's filter", ENOMEM);
  }
  int failed = addRules(filter, settings);
  if (failed == 0) {
    failed = -seccomp_load(filter);
  }
  seccomp_release(filter);
  if (failed != 0) {
    return sys::fail(
        std::string("cannot load the host's filter: ") + std::strerror(failed),
        failed);
  }
  return {};
}
