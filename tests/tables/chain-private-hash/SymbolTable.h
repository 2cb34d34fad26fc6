// The head-insertion table of ../head-insertion, sound, with its
// hashFunction private; see there.
#define SYMTAB_CHAIN_PRIVATE_HASH
#include "../head-insertion/SymbolTable.h"
