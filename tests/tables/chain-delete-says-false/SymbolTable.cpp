// See SymbolTable.h: the fault is defined there, before the table.
#include "SymbolTable.h"

#include "../head-insertion/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)
