// The console's commands and its answers to a bucket count it cannot use,
// apart from the dialogue that reads them, so that every front end of the
// table (the console, the web page) reads a count and a command, applies a
// command and words its messages the same way.
#ifndef SYMTAB_CONSOLECOMMANDS_H
#define SYMTAB_CONSOLECOMMANDS_H

#include <iosfwd>
#include <optional>
#include <string>

class SymbolTable;

// Reads a bucket count from `in` as `in >> M` reads it: blanks, an optional
// sign and digits, with whatever follows them left for the next read.
// Returns the count when it is a whole number from 1 to INT_MAX. Otherwise
// returns nothing, with the stream's failure cleared and the rest of the
// rejected word dropped, so that "0x10" or "-5abc" is one bad answer and the
// next word is read afresh; at the end of input that is all it does, so a
// caller that must tell the end of input apart checks for it first.
std::optional<int> readBucketCount(std::istream& in);

// What a command's second word asks for: "d" deletes the key, "g" looks it
// up, and any other word is a value to store under it (see toValue).
enum class CommandKind { kDelete, kGet, kStore };
CommandKind commandKind(const std::string& word);

// The value of a second word: what atoi gives, except that a number beyond
// the int range saturates to the nearest limit instead of wrapping around
// (atoi turns 4294967295 into -1, which reads like an absent key).
int toValue(const std::string& word);

// Applies one command to `st` as commandKind(sval) says; a lookup writes the
// key's value on standard output. The bucket listing that follows a command
// is the caller's.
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
