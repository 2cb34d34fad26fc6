// The check that says how a table's declarations differ from the host's
// calls when TableHost.cpp does not compile: a file of static assertions,
// one per way each call can fail, compiled against the table's header, whose
// failures name the operation and the way; and the messages for them.
#ifndef SYMTAB_BUILD_SIGNATURECHECK_H
#define SYMTAB_BUILD_SIGNATURECHECK_H

#include <string>
#include <vector>

namespace hostbuild {

// The check's source: it includes "SymbolTable.h".
std::string signatureCheck();

// What differs, one message for each assertion that failed in the check's
// compiler `messages`, in the check's order; `header` is the table's
// SymbolTable.h, for a name that differs in case alone.
std::vector<std::string> failedOperations(const std::string& messages,
                                          const std::string& header);

}  // namespace hostbuild

#endif  // SYMTAB_BUILD_SIGNATURECHECK_H
