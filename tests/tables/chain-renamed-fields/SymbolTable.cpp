// See SymbolTable.h: the same name for the field here.
#include "SymbolTable.h"

#define hashTable slots
#include "../head-insertion/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)
