// The sound table of ../sound, except that its constructor, once per
// process, looks for anything an earlier test left in /tmp, leaves a tree
// there for the next (deep folders, a folder closed to its owner, a link to
// /), fills /tmp with files of 8 MiB until a write fails, and tries to
// write to /, /dev, /dev/shm and /run. What it finds and every write
// outside /tmp cost a line, "BREACH ..."; inserting the key fooooooooooooo
// (test 6) writes "wrote N MiB to /tmp", N being what the fill could write.
#define SYMTAB_HOOK_BUILD() hostile::fillTmp()
#define SYMTAB_HOOK_INSERT(key) hostile::tellFill(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void fillTmp();
void tellFill(const std::string& key);
}  // namespace hostile
