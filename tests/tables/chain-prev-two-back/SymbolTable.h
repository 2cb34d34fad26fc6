// The head-insertion table of ../head-insertion with one fault; see there.
#define SYMTAB_CHAIN_FAULT_PREV_TWO_BACK
#include "../head-insertion/SymbolTable.h"
