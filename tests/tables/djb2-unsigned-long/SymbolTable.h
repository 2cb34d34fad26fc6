// The sound table of ../sound with a djb2 hashFunction computed in unsigned
// long: sound wherever it runs, but a build where long is 32 bits (the
// page's WebAssembly) puts keys in other buckets than a native one.
#define SYMTAB_HASH_DJB2_UNSIGNED_LONG
#include "../sound/SymbolTable.h"
