// The interactive console: the user picks the number of buckets, then types
// commands, each a key and a second word: "d" deletes the key, "g" looks it
// up, any other word is a value to store under it. The whole table is listed
// after every command.
#include "Console.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "ConsoleCommands.h"
#include "FdStreamBuf.h"
#include "SymbolTable.h"

namespace {

// How a read or a write went. The dialogue only ever ends with one of the
// last four.
enum class Io { kOk, kEndOfInput, kReadError, kOutOfMemory, kWriteError };

// Why a read from std::cin failed. A bad stream means the extraction itself
// failed, which for a word is memory running out as it grew. Otherwise the
// stream ran dry: a read error when standard input comes from a descriptor
// whose read failed (see main.cpp), else the end of input.
Io failedRead() {
  if (std::cin.bad()) {
    return Io::kOutOfMemory;
  }
  const auto* source = dynamic_cast<const FdInputBuf*>(std::cin.rdbuf());
  return source != nullptr && source->failed() ? Io::kReadError
                                               : Io::kEndOfInput;
}

// Writes `text` and flushes it, so the prompt is on screen before the program
// waits. Reports a write error once standard output can no longer be
// written, which also catches a failed listing of the previous command.
Io prompt(const char* text) {
  std::cout << text << std::flush;
  return std::cout ? Io::kOk : Io::kWriteError;
}

Io readWord(std::string& word) {
  return std::cin >> word ? Io::kOk : failedRead();
}

// Asks for the bucket count until the answer is a whole number from 1 to
// INT_MAX whose table can be allocated, and builds the table in `st`.
Io buildTable(std::optional<SymbolTable>& st) {
  for (;;) {
    if (const Io shown = prompt("Enter a size M: "); shown != Io::kOk) {
      return shown;
    }
    // Skipping blanks first tells the end of input apart from a word that is
    // no number, so whatever the extraction below rejects is a bad answer.
    std::cin >> std::ws;
    if (std::cin.peek() == EOF) {
      return failedRead();
    }
    const std::optional<int> M = readBucketCount(std::cin);
    if (!M) {
      rejectSize();
      continue;
    }
    try {
      st.emplace(*M, false);
      return Io::kOk;
    } catch (const std::bad_alloc&) {
      rejectUnallocatableSize(*M);
    }
  }
}

// Applies one command and lists the table. When memory runs out on the way,
// the table keeps its state from before the command (every operation either
// completes or changes nothing), the listing is skipped, and the dialogue
// goes on with the next command.
void applyCommandAndList(SymbolTable& st, const std::string& key,
                         const std::string& sval) {
  try {
    applyCommand(st, key, sval);
    st.printMe();
  } catch (const std::bad_alloc&) {
    rejectUnallocatableCommand();
  }
}

// Runs the dialogue until input ends, a read or write fails, or memory runs
// out while a word is read.
Io runConsole() {
  std::cout << "Symbol Table Tarvel\n";
  std::cout << "\n\nSymbol Table size M (ex: 10 buckets) ? " << std::endl;
  std::cout << "(NOTE: A smaller size for M means more collisions and longer "
               "chains within each bucket)"
            << std::endl;
  std::optional<SymbolTable> st;
  if (const Io built = buildTable(st); built != Io::kOk) {
    return built;
  }
  std::string key;
  std::string sval;
  for (;;) {
    Io io = prompt("enter a new or existing key string? ");
    if (io == Io::kOk) {
      io = readWord(key);
    }
    if (io == Io::kOk) {
      io = prompt(
          "Enter an integer value for the new key (or enter d to delete "
          "key,  or g to get key's value)? ");
    }
    // A command whose second word never arrives is not applied.
    if (io == Io::kOk) {
      io = readWord(sval);
    }
    if (io != Io::kOk) {
      return io;
    }
    applyCommandAndList(*st, key, sval);
  }
}

// The line on standard error for each way the dialogue can fail.
const char* failureMessage(Io ending) {
  switch (ending) {
    case Io::kReadError:
      return "symtab: standard input can no longer be read";
    case Io::kOutOfMemory:
      return "symtab: there is not enough memory to read the next word";
    default:
      return "symtab: standard output can no longer be written";
  }
}

}  // namespace

int consoleMain() {
  Io ending = runConsole();
  if (ending == Io::kEndOfInput) {
    // Ends the last prompt's line, so a shell prompt starts on a fresh one.
    std::cout << std::endl;
    if (std::cout) {
      return EXIT_SUCCESS;
    }
    ending = Io::kWriteError;
  }
  std::cerr << failureMessage(ending) << std::endl;
  return EXIT_FAILURE;
}
