/*
 * Runs the suite on SymbolTable in this process, keeping no log.
 */
#include "report/testMe.h"

#include "SymbolTable.h"

void testMe() { grading::Suite<SymbolTable>().run(); }
