// The sound table of ../sound, except that it throws from rehashIntoNew().
#define SYMTAB_FAULT_THROWS
#include "../sound/SymbolTable.h"
