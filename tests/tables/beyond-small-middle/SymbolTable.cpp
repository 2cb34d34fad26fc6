// See SymbolTable.h: the fault is defined there, before the sound table.
#include "SymbolTable.h"

#include "../sound/SymbolTable.cpp"
