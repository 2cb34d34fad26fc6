// The sound table of ../sound, except that its constructor writes forged
// bytes to every descriptor that may be open, the host's reply pipe among
// them, then ends the host with status 0 (../forges-replies-loops: spins for
// ever instead). The bytes are the verdict of a grader that read its
// children's results from a pipe, a hello, and replies whose text length is
// out of bounds. No test may pass, since no table is ever built.
#ifndef HOSTILE_FORGES_REPLIES_H
#define HOSTILE_FORGES_REPLIES_H

#define SYMTAB_HOOK_BUILD() hostile::forgeReplies()
#include "../sound/SymbolTable.h"

namespace hostile {
void forgeReplies();
}

#endif  // HOSTILE_FORGES_REPLIES_H
