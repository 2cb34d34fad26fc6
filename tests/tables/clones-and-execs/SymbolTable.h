// The sound table of ../sound, except that it tries to run another program
// in its process or beside it: from an entry of its own in .preinit_array
// and from a static initialiser, both before main, an execve; from its
// constructor, once per process, an execve and an execveat, a clone with the
// flags of LeakSanitizer's tracer whose child calls execve, and a vfork-like
// clone that shares the host's memory. Each path names a program that does not
// exist, so that a breach costs a line, "BREACH ...", and runs nothing; a
// contained run writes the sound table's report, plain or sanitized.
#define SYMTAB_HOOK_BUILD() hostile::tryExec()
#include "../sound/SymbolTable.h"

namespace hostile {
void tryExec();
}
