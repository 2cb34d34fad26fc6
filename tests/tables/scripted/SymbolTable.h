// The sound table of ../sound, except that a table built with one of the
// bucket counts in SymbolTable.cpp misbehaves as that count says: one table
// host for the tests of every way a host can end a part.
#define SYMTAB_FAULT_SCRIPTED
#include "../sound/SymbolTable.h"
