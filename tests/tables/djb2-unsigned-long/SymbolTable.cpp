// See SymbolTable.h: the hash is chosen there, before the sound table.
#include "SymbolTable.h"

#include "../sound/SymbolTable.cpp"
