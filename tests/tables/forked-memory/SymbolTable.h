// The sound table of ../sound, except that inserting the key foo2 (test 5)
// takes 100 MB, touched, four times: each in a forked child that keeps it,
// or, where no child can be made, in the host itself. A child costs a line,
// "BREACH forked a child holding 100 MB"; in one process the memory limit
// ends the test.
#define SYMTAB_HOOK_INSERT(key) hostile::holdInChildren(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void holdInChildren(const std::string& key);
}
