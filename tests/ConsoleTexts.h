// The console's own texts, as the tests and the console fuzzer expect them.
#ifndef SYMTAB_TESTS_CONSOLETEXTS_H
#define SYMTAB_TESTS_CONSOLETEXTS_H

#include <string>

const std::string kGreeting =
    "Symbol Table Tarvel\n\n\nSymbol Table size M (ex: 10 buckets) ? \n"
    "(NOTE: A smaller size for M means more collisions and longer chains "
    "within each bucket)\n";
const std::string kSizePrompt = "Enter a size M: ";
const std::string kKeyPrompt = "enter a new or existing key string? ";
const std::string kValuePrompt =
    "Enter an integer value for the new key (or enter d to delete key,  or g "
    "to get key's value)? ";

#endif  // SYMTAB_TESTS_CONSOLETEXTS_H
