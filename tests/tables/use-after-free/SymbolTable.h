// The sound table of ../sound, except that it reads a deleted node after freeing it.
#define SYMTAB_FAULT_USE_AFTER_FREE
#include "../sound/SymbolTable.h"
