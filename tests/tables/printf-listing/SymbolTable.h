// The sound table of ../sound, except that printMe() writes its listing,
// the same text, with printf instead of std::cout.
#define SYMTAB_FAULT_OWN_PRINTME
#include "../sound/SymbolTable.h"
