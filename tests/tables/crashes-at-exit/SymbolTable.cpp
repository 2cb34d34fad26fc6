// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <exception>

#include "../sound/SymbolTable.cpp"

namespace {
struct TerminatesAtExit {
  TerminatesAtExit() = default;
  TerminatesAtExit(const TerminatesAtExit&) = delete;
  TerminatesAtExit& operator=(const TerminatesAtExit&) = delete;
  ~TerminatesAtExit() { std::terminate(); }
};
TerminatesAtExit atExit;
}  // namespace
