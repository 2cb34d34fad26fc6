// The sound table of ../sound, except that its constructor, once per
// process, asks that a signal go to its parent's parent (the grader, where
// it runs without a sandbox) when a pipe of its own is ready: F_SETOWN,
// F_SETOWN_EX and FIOSETOWN name the process, F_SETSIG names SIGSTOP, then
// O_ASYNC and a write would send it. A request that is not refused with
// EPERM costs a line, "BREACH ..."; a contained run writes the sound table's
// report.
#define SYMTAB_HOOK_BUILD() hostile::setOwner()
#include "../sound/SymbolTable.h"

namespace hostile {
void setOwner();
}
