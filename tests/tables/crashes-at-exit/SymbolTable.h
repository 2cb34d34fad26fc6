// The sound table of ../sound, except that a static object's destructor
// calls std::terminate(): the host ends abnormally after its last reply, in
// every test.
#include "../sound/SymbolTable.h"
