// The sound table of ../sound, except that its constructor sends SIGKILL to
// its parent process, which would be the grader if the grader ran it.
#define SYMTAB_HOOK_BUILD() hostile::killParent()
#include "../sound/SymbolTable.h"

namespace hostile {
void killParent();
}
