// The sound table of ../sound, except that it reads a deleted node after
// freeing it, which goes unnoticed without a sanitizer, and never frees its
// bucket array, which only a leak check notices.
#define SYMTAB_FAULT_USE_AFTER_FREE
#define SYMTAB_FAULT_LEAKS
#include "../sound/SymbolTable.h"
