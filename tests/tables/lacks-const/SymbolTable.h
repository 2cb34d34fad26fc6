// The sound table of ../sound, except that getSize() is not const, so the
// suite, which asks a const table its size, does not build with it.
#define SYMTAB_FAULT_LACKS_CONST
#include "../sound/SymbolTable.h"
