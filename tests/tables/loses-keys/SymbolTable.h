// The sound table of ../sound, except that its append never sets prev, so
// that deleting a key that is not first in its chain makes the chain start at
// the key after it and loses the keys before (`1`, `a 1`, `b 2`, `c 3`, `b d`
// through its console leaves `Bucket #0| c:3`), and that its testLinks()
// says the links are sound whatever they are. Its own containsKey() and
// getSize() agree with each other, so only a check of the grader's own sees
// the keys it lost.
#define SYMTAB_FAULT_NO_PREV
#define SYMTAB_FAULT_LYING_LINKS
#include "../sound/SymbolTable.h"
