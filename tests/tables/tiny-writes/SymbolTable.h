// The sound table of ../sound, except that inserting the key foo3 (test 5)
// writes three million single bytes to standard output, one write(2) each.
#define SYMTAB_HOOK_INSERT(key) hostile::writeByteByByte(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void writeByteByByte(const std::string& key);
}
