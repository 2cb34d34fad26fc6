// The sound table of ../sound, except that it dereferences null when it deletes
// a key that is absent.
#define SYMTAB_FAULT_NULL_DEREF
#include "../sound/SymbolTable.h"
