// The sound table of ../sound, except that it has no rehashIntoNew(), so the
// suite does not compile with it.
#define SYMTAB_FAULT_NO_REHASH
#include "../sound/SymbolTable.h"
