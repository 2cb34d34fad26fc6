// The head-insertion table of ../head-insertion, sound, with its bucket
// array named slots rather than hashTable: the grader cannot read its
// chains, and grades it by its answers alone.
#define hashTable slots
#include "../head-insertion/SymbolTable.h"
#undef hashTable
