// The sound table of ../sound, except that its link check, once the table
// holds foo3 (test 5), reports a broken chain as symtab's own does: it asks
// "Reverse link check failed. Continue?", waits for a character on standard
// input and fails. A person may take longer than the time limit to answer.
#define SYMTAB_HOOK_TEST_LINKS(table) \
  if (hostile::promptThenWait(*(table))) return false
#include "../sound/SymbolTable.h"

namespace hostile {
bool promptThenWait(const SymbolTable& table);
}
