// The sound table of ../sound, except that an update counts as a new key in
// getSize().
#define SYMTAB_FAULT_UPDATE_COUNTS
#include "../sound/SymbolTable.h"
