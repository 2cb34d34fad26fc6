// The sound table of ../sound, except that inserting the key foo2 (test 5)
// writes 300 lines, each ended by '\n' and none flushed, then crashes.
#define SYMTAB_HOOK_INSERT(key) hostile::writeThenCrash(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void writeThenCrash(const std::string& key);
}
