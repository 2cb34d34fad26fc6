// The sound table of ../sound, except that its lookup loops for ever once a
// chain holds two keys.
#define SYMTAB_FAULT_STUCK_ON_TWO
#include "../sound/SymbolTable.h"
