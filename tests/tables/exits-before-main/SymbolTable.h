// The sound table of ../sound, except that a static initializer of its
// SymbolTable.cpp calls exit(0): its program ends before it serves anything.
#include "../sound/SymbolTable.h"
