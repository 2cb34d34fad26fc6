// The sound table of ../sound, except that in a table of three buckets or
// fewer, the deleteKey of the middle node of a chain of three loses the
// chain's tail with it. The suite deletes only in tables of ten buckets or
// more, where this never happens: only the run beyond the suite finds it.
#define SYMTAB_FAULT_SMALL_MIDDLE_DROPS_TAIL
#include "../sound/SymbolTable.h"
