// The sound table of ../sound, except that inserting the key foo3 (test 5)
// writes terminal escapes (a clipboard write, a clear screen) and a lone
// carriage return to standard output and standard error.
#define SYMTAB_HOOK_INSERT(key) hostile::writeEscapes(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void writeEscapes(const std::string& key);
}
