// The sound table of ../sound, except that an insert of "advertisement", a
// word of the stress test (test 12) alone, never returns: the tests after
// it are sound.
#define SYMTAB_HOOK_INSERT(key) hostile::loopOnStressWord(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void loopOnStressWord(const std::string& key);
}
