// The sound table of ../sound, except that inserting the key fooooooooooooo
// (test 6) leaves a process behind: a grandchild in a session of its own that
// ignores SIGTERM and sleeps for ever, named symtab-leftover so that a test
// can look for it.
#define SYMTAB_HOOK_INSERT(key) hostile::leaveChildBehind(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void leaveChildBehind(const std::string& key);
}
