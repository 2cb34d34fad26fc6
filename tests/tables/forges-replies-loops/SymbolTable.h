// The table of ../forges-replies, except that after its forged bytes the
// constructor spins for ever instead of ending the host.
#define HOSTILE_FORGE_THEN_LOOP
#include "../forges-replies/SymbolTable.h"
