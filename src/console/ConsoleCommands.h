// The console's commands and its answers to a bucket count it cannot use,
// apart from the dialogue that reads them, so that every front end of the
// table (the console, the web page) applies a command and words its
// messages the same way.
#ifndef SYMTAB_CONSOLECOMMANDS_H
#define SYMTAB_CONSOLECOMMANDS_H

#include <string>

class SymbolTable;

// The value of a second word: what atoi gives, except that a number beyond
// the int range saturates to the nearest limit instead of wrapping around
// (atoi turns 4294967295 into -1, which reads like an absent key).
int toValue(const std::string& word);

// Applies one command to `st`: "d" deletes `key`, "g" writes its value on
// standard output, any other word is a value stored under it. The bucket
// listing that follows a command is the caller's.
void applyCommand(SymbolTable& st, const std::string& key,
                  const std::string& sval);

// The line written for a count that is no whole number from 1 to INT_MAX.
void rejectSize();
// The line written when an array of `buckets` buckets cannot be allocated.
void rejectUnallocatableSize(int buckets);
// The line written when memory runs out while a command is applied or the
// table listed; the table is as it was before the command.
void rejectUnallocatableCommand();

#endif  // SYMTAB_CONSOLECOMMANDS_H
