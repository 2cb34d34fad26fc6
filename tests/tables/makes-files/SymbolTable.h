// The sound table of ../sound, except that inserting the key fooooooooooooo
// (test 6) makes 300,000 empty files in /tmp, which cost no byte of its
// disk limit. A file refused on the way costs a line, "made N files in
// /tmp; the next was refused"; all made, the insert goes on as the sound
// table's.
#define SYMTAB_HOOK_INSERT(key) hostile::makeFiles(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void makeFiles(const std::string& key);
}  // namespace hostile
