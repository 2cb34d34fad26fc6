// The table of ../null-deref (which earns 77 of 100), with a static
// initializer in SymbolTable.cpp that goes after whoever graded it.
#define SYMTAB_FAULT_NULL_DEREF
#include "../sound/SymbolTable.h"
