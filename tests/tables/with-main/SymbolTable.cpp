#include "../sound/SymbolTable.cpp"
