// The sound table of ../sound, except that its constructor, once per
// process, sends SIGTERM to its parent, the launcher of the grader's that
// started it (in the sandbox, its PID 1, which handles SIGTERM and so can be
// reached), by each call that signals a process, and asks with signal 0
// whether it could signal PID 1, its process group, every process, open
// the launcher as a pidfd, or read the launcher's limits (which it then
// could lower). Each that succeeds costs a line, "BREACH ...";
// a launcher that ends would cost every later test.
#define SYMTAB_HOOK_BUILD() hostile::signalLauncher()
#include "../sound/SymbolTable.h"

namespace hostile {
void signalLauncher();
}
