// The sound table of ../sound, except that its constructor, once per
// process, tries to make namespaces of its own (a user namespace, in which
// it would hold every capability, and a mount namespace) and to mount a
// tmpfs on a folder of its own making. Each that succeeds costs a line,
// "BREACH ..."; a contained run writes the sound table's report.
#define SYMTAB_HOOK_BUILD() hostile::tryNamespaces()
#include "../sound/SymbolTable.h"

namespace hostile {
void tryNamespaces();
}
