// The sound table of ../sound, except that it never returns from a look-up of
// the key foo3.
#define SYMTAB_FAULT_ENDLESS_LOOP
#include "../sound/SymbolTable.h"
