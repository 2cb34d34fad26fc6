// The sound table of ../sound, except that its deleteKey of a chain's head
// loses the rest of the chain.
#define SYMTAB_FAULT_HEAD_DROPS_REST
#include "../sound/SymbolTable.h"
