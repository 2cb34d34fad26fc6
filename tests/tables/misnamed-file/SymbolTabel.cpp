// SymbolTable.cpp misspelt: the build names it beside the missing file.
#include "SymbolTable.h"
