// The sound table of ../sound, except that its deleteKey of a chain's middle
// node leaves the next node's prev on the deleted node.
#define SYMTAB_FAULT_MIDDLE_KEEPS_PREV
#include "../sound/SymbolTable.h"
