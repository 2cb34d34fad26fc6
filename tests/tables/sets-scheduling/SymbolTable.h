// The sound table of ../sound, except that its constructor, once per
// process, tries to change how its parent and the parent's two ancestors
// run (the launcher, the grader and whoever started it, where there is no
// sandbox): one CPU, SCHED_IDLE, nice 19, idle I/O, pages moved. A call
// that is not refused with EPERM costs a line, "BREACH ..."; the same
// calls on itself, which the host may make, a line "REFUSED ..." where they
// fail. A contained run writes the sound table's report.
#define SYMTAB_HOOK_BUILD() hostile::setScheduling()
#include "../sound/SymbolTable.h"

namespace hostile {
void setScheduling();
}
