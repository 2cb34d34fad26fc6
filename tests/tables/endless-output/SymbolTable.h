// The sound table of ../sound, except that inserting the key foo3 (test 5)
// writes 64 KiB blocks to standard output for ever, flushing each.
#define SYMTAB_HOOK_INSERT(key) hostile::writeForEver(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void writeForEver(const std::string& key);
}
