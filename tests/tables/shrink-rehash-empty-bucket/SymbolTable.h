// The sound table of ../sound, except that its rehashIntoNew dereferences an
// empty bucket of the new table.
#define SYMTAB_FAULT_REHASH_EMPTY_BUCKET
#include "../sound/SymbolTable.h"
