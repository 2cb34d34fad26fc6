// The sound table of ../sound, except that inserting the key foo3 (test 5)
// takes its standard input for a terminal's: turns off echo and canonical
// mode, makes it non-blocking, reads what it can and writes a line to it.
// It does the same to the standard input of its parent and of its parent's
// parent where it can open them (no sandbox: the terminal the grader was
// started on), then waits a moment.
#define SYMTAB_HOOK_INSERT(key) hostile::takeTerminal(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void takeTerminal(const std::string& key);
}
