// The head-insertion table of ../head-insertion, sound, with its bucket
// array named slots rather than hashTable, by a macro: the grader reads its
// chains by their types all the same.
#define hashTable slots
#include "../head-insertion/SymbolTable.h"
#undef hashTable
