// The sound table of ../sound, except that every table it builds sleeps for
// ever first: each test waits until the clock stops it.
#define SYMTAB_HOOK_BUILD() hostile::sleepForEver()
#include "../sound/SymbolTable.h"

namespace hostile {
void sleepForEver();
}
