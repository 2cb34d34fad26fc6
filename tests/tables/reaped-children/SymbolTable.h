// The sound table of ../sound, except that inserting the key foo2 (test 5)
// ignores SIGCHLD, so that the kernel reaps its children and no one counts
// their time, then spends 20 s of CPU in pieces of 50 ms: each in a forked
// child, one every 10 ms, or, where no child can be made, in the host
// itself. A child costs a line, "BREACH forked a child"; in one process
// the CPU limit ends the test.
#define SYMTAB_HOOK_INSERT(key) hostile::spinInChildren(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void spinInChildren(const std::string& key);
}
