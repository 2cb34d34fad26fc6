// The sound table of ../sound, except that a table built with one of the
// bucket counts in SymbolTable.cpp misbehaves as that count says, and an
// insert of one of its keys forges the host's reply: one table host for the
// tests of every way a host can end a part.
#define SYMTAB_FAULT_SCRIPTED
#include <string>
void forgeReplyFor(const std::string& key);  // in SymbolTable.cpp
#define SYMTAB_HOOK_INSERT(key) forgeReplyFor(key)
#include "../sound/SymbolTable.h"
