// The head-insertion table of ../head-insertion with one fault; see there.
#define SYMTAB_CHAIN_FAULT_COUNT_OFF
#include "../head-insertion/SymbolTable.h"
