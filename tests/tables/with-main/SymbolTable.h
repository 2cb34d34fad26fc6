// The sound table of ../sound, beside a test driver of the student's own
// (main.cpp), which defines main and so is no part of the table.
#include "../sound/SymbolTable.h"
