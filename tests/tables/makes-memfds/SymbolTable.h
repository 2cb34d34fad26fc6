// The sound table of ../sound, except that its constructor, once per
// process, makes four memfds and writes 32 MB to each without mapping
// them: memory that no limit of the process counts. A memfd made costs a
// line, "BREACH ..."; a contained run writes the sound table's report.
#define SYMTAB_HOOK_BUILD() hostile::makeMemfds()
#include "../sound/SymbolTable.h"

namespace hostile {
void makeMemfds();
}
