// The sound table of ../sound, except that its constructor, once per
// process, tries every way of making another process: fork, vfork, clone
// without CLONE_THREAD, clone3 and posix_spawn. Each one that succeeds costs
// a line, "BREACH made a process with CALL" (its child ends at once); clone3
// must fail as a kernel without it would, and a thread must still start, or
// a line says otherwise. A contained run writes the sound table's report.
#define SYMTAB_HOOK_BUILD() hostile::tryProcesses()
#include "../sound/SymbolTable.h"

namespace hostile {
void tryProcesses();
}
