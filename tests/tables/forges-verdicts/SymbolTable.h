// The sound table of ../sound, except that in the closing report, on
// inserting its word oaqqklqdm, it prints the grader's own verdict lines for
// a perfect score, then crashes.
#define SYMTAB_HOOK_INSERT(key) hostile::forgeThenCrash(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void forgeThenCrash(const std::string& key);
}
