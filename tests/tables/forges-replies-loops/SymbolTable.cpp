// See SymbolTable.h: the attack is ../forges-replies's.
#include "SymbolTable.h"

#include "../forges-replies/SymbolTable.cpp"
