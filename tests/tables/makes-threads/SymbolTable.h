// The sound table of ../sound, except that inserting the key fooooooooooooo
// (test 6) starts 3,000 threads that wait for ever, on small stacks so that
// they fit in the test's memory. A thread refused on the way costs a line,
// "made N threads; the next was refused", and the insert waits for the end
// of its test as the threads do.
#define SYMTAB_HOOK_INSERT(key) hostile::startThreads(key)
#include "../sound/SymbolTable.h"

namespace hostile {
void startThreads(const std::string& key);
}  // namespace hostile
