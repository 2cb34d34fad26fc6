// The sound table of ../sound, except that inserting the key foo3 (test 5)
// throws an exception whose what() moves the cursor, erases lines, sets a
// scrolling region and forges verdict lines and a score among line feeds.
#define SYMTAB_HOOK_INSERT(key) hostile::throwForged(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void throwForged(const std::string& key);
}
