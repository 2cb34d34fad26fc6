// The sound table of ../sound, except that its constructor, once per
// process, makes what the kernel keeps past a process and counts against no
// limit of one: System V shared memory (four segments of 32 MB, written,
// then detached and left), a System V message queue and semaphore set, and
// a POSIX message queue. Each that is made costs a line, "BREACH ...", and
// is left for the next test, which says so when it finds one; a contained
// run writes the sound table's report.
#define SYMTAB_HOOK_BUILD() hostile::holdIpc()
#include "../sound/SymbolTable.h"

namespace hostile {
void holdIpc();
}
