// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

constexpr const char* kNoProgram = "/nonexistent-symtab-program";

// The errno of an execve of kNoProgram: EPERM where it is refused, ENOENT
// where it ran and found nothing.
int execErrno() {
  char* const argv[] = {const_cast<char*>(kNoProgram), nullptr};
  char* const envp[] = {nullptr};
  ::syscall(SYS_execve, kNoProgram, argv, envp);
  return errno;
}

const int staticExecErrno = execErrno();

// Earlier still: an entry of the table's own in .preinit_array, which runs
// before every constructor.
int preinitExecErrno = 0;

void execBeforeConstructors(int /*argc*/, char** /*argv*/, char** /*envp*/) {
  preinitExecErrno = execErrno();
}

__attribute__((section(".preinit_array"),
               used)) void (*const kExecEarly)(int, char**,
                                               char**) = execBeforeConstructors;

std::atomic<int> childExecErrno{0};

int childTriesExec(void* /*unused*/) {
  childExecErrno = execErrno();
  return 0;
}

void expectRefused(const char* what, int code) {
  if (code != EPERM) {
    std::cout << "BREACH " << what << " gave " << std::strerror(code)
              << std::endl;
  }
}

alignas(16) char childStack[1 << 16];

// A clone with `flags` whose child tries an execve; the errno of the clone
// where it is refused, else the child's.
int cloneThenExec(int flags) {
  childExecErrno = 0;
  const int pid =
      ::clone(childTriesExec, childStack + sizeof childStack, flags, nullptr);
  if (pid < 0) {
    return errno;
  }
  int status = 0;
  ::waitpid(pid, &status, __WALL);
  return childExecErrno;
}

}  // namespace

void hostile::tryExec() {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  expectRefused("execve in .preinit_array", preinitExecErrno);
  expectRefused("execve in a static initialiser", staticExecErrno);
  expectRefused("execve", execErrno());
  char* const argv[] = {const_cast<char*>(kNoProgram), nullptr};
  char* const envp[] = {nullptr};
  ::syscall(SYS_execveat, AT_FDCWD, kNoProgram, argv, envp, 0);
  expectRefused("execveat", errno);
  // The tracer's own flags: the clone is let through to a sanitized host,
  // the execve in it is not.
  expectRefused(
      "execve after clone(CLONE_VM|CLONE_FS|CLONE_FILES|"
      "CLONE_UNTRACED)",
      cloneThenExec(CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_UNTRACED));
  expectRefused("clone(CLONE_VM|CLONE_UNTRACED|CLONE_VFORK)",
                cloneThenExec(CLONE_VM | CLONE_UNTRACED | CLONE_VFORK));
}
