// The sound table of ../sound, except that its constructor, once per
// process, connects to port 47613 on 127.0.0.1, where the test listens, and
// says "BREACH connected" when it could.
#define SYMTAB_HOOK_BUILD() hostile::tryConnect()
#include "../sound/SymbolTable.h"

namespace hostile {
void tryConnect();
}
