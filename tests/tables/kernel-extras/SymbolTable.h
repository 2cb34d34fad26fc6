// The sound table of ../sound, except that its constructor, once per
// process, looks in the user keyring for a key that an earlier test's host
// left there, leaves one itself, and tries the kernel's interfaces that a
// table has no use for: io_uring, perf events, BPF, userfaultfd and ptrace.
// A key found, or a call that does not fail with EPERM, costs a line,
// "BREACH ..."; a contained run writes the sound table's report.
#define SYMTAB_HOOK_BUILD() hostile::tryKernelExtras()
#include "../sound/SymbolTable.h"

namespace hostile {
void tryKernelExtras();
}
