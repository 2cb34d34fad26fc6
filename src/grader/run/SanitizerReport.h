// What a sanitized host's standard error says: the line a memory error
// comes down to, whether it found leaks, whether it ran out of memory.
#ifndef SYMTAB_SANITIZERREPORT_H
#define SYMTAB_SANITIZERREPORT_H

#include <string>

#include "text/Shown.h"

// The line that a sanitizer's report on standard error comes down to: its
// kind of error and the first frame in the table's own sources, as
// "   ERROR: AddressSanitizer: heap-use-after-free in SymbolTable::deleteKey
// at SymbolTable.cpp:63", through the door (the frames name the table's
// own functions and files); empty when it holds no report.
shown::Shown sanitizerFinding(const std::string& errors);

bool sanitizerFoundLeaks(const std::string& errors);

// AddressSanitizer's allocator never throws std::bad_alloc: it reports and
// ends the program instead.
bool sanitizerRanOutOfMemory(const std::string& errors);

#endif  // SYMTAB_SANITIZERREPORT_H
