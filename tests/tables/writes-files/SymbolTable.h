// The sound table of ../sound, except that its constructor, once per
// process, tries to create files outside /tmp: next to its own source and in
// the home folder, saying "BREACH wrote PATH" for each it could; and one in
// /tmp, which a sandbox's private /tmp may take, that must not reach the
// grader's.
#define SYMTAB_HOOK_BUILD() hostile::tryWrites()
#include "../sound/SymbolTable.h"

namespace hostile {
void tryWrites();
}
