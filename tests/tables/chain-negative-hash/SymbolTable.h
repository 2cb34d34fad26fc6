// The head-insertion table of ../head-insertion with one fault; see there.
#define SYMTAB_CHAIN_FAULT_NEGATIVE_HASH
#include "../head-insertion/SymbolTable.h"
