// The sound table of ../sound, except that every table it builds first
// writes 1 MiB of control bytes to standard output and 1 MiB to standard
// error.
#define SYMTAB_HOOK_BUILD() hostile::floodControlBytes()
#include "../sound/SymbolTable.h"

namespace hostile {
void floodControlBytes();
}
