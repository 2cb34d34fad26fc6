// The header of a table whose SymbolTable.cpp is misspelt beside it: the
// build stops at the missing file and names the near one, so no more of a
// table is needed here.
#ifndef SYMTAB_TESTS_TABLES_MISNAMED_FILE_SYMBOLTABLE_H
#define SYMTAB_TESTS_TABLES_MISNAMED_FILE_SYMBOLTABLE_H

class SymbolTable;

#endif  // SYMTAB_TESTS_TABLES_MISNAMED_FILE_SYMBOLTABLE_H
