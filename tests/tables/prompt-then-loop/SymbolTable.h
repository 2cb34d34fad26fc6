// The sound table of ../sound, except that its link check, once the table
// holds foo3 (test 5), asks "Reverse link check failed. Continue?" as a
// broken chain's check does, and then spins for ever instead of reading the
// answer: a prompt must not stop the clock of a table that keeps running.
#define SYMTAB_HOOK_TEST_LINKS(table) hostile::promptThenLoop(*(table))
#include "../sound/SymbolTable.h"

namespace hostile {
void promptThenLoop(const SymbolTable& table);
}
