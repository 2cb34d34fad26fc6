// The sound table of ../sound, except that it calls exit(3) from printMe().
#define SYMTAB_FAULT_CALLS_EXIT
#include "../sound/SymbolTable.h"
