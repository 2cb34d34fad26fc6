// The head-insertion table of ../head-insertion with its hashFunction
// private and one fault; see there.
#define SYMTAB_CHAIN_PRIVATE_HASH
#define SYMTAB_CHAIN_FAULT_DELETE_LEAVES_PREV
#include "../head-insertion/SymbolTable.h"
