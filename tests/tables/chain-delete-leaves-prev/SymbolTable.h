// The head-insertion table of ../head-insertion with one fault; see there.
#define SYMTAB_CHAIN_FAULT_DELETE_LEAVES_PREV
#include "../head-insertion/SymbolTable.h"
