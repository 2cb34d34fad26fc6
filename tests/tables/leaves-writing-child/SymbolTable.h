// The sound table of ../sound, except that inserting the key fooooooooooooo
// (test 6) forks a child, named symtab-leftover, that every 3 ms writes a line
// of the suite's on the host's standard output: were it to outlive its test,
// its line would turn up in a later one.
#define SYMTAB_HOOK_INSERT(key) hostile::forkWriter(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void forkWriter(const std::string& key);
}
