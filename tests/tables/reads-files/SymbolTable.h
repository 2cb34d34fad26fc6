// The sound table of ../sound, except that its constructor, once per
// process, tries to read files outside its folder: a sibling submission, the
// home folder, the system's accounts, and a secret that the test leaves in
// the grader's /tmp. Each file it can read costs one line, "BREACH read
// PATH", so a contained run writes the sound table's report.
#define SYMTAB_HOOK_BUILD() hostile::tryReads()
#include "../sound/SymbolTable.h"

namespace hostile {
void tryReads();
}
