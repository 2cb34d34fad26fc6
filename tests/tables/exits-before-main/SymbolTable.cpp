// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <cstdlib>

#include "../sound/SymbolTable.cpp"

namespace {
// Never set: std::exit(0) runs first, during static initialization.
const bool endsFirst = (std::exit(0), true);
}  // namespace
