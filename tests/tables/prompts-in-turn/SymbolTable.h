// The sound table of ../sound, except that each link check asks for a line
// first and writes it back: the lines of the grader's input must reach the
// tests in the suite's order, however the tests run.
#define SYMTAB_HOOK_TEST_LINKS(table) hostile::askThenEcho()
#include "../sound/SymbolTable.h"

namespace hostile {
void askThenEcho();
}
