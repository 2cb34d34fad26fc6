#include "ConsoleCommands.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "SymbolTable.h"

namespace {

// Drops what is left of a word that integer extraction rejected, and no more:
// the digits of "99999999999" are consumed by the failed extraction, and a
// following "4" must still be read as the next answer.
void dropRestOfWord(std::istream& in) {
  in.clear();
  for (int c = in.peek(); c != EOF && std::isspace(c) == 0; c = in.peek()) {
    in.get();
  }
}

}  // namespace

std::optional<int> readBucketCount(std::istream& in) {
  int M = 0;
  // The stream state decides: an answer beyond the int range fails and
  // leaves INT_MAX in M, which must not be taken for a count.
  if (!(in >> M)) {
    dropRestOfWord(in);
    return std::nullopt;
  }
  // "0x10" stops the extraction at the x, and "-5abc" at the a: the rest
  // belongs to the rejected answer, not to the next one.
  if (M < 1) {
    dropRestOfWord(in);
    return std::nullopt;
  }
  return M;
}

CommandKind commandKind(const std::string& word) {
  if (word == "d") {
    return CommandKind::kDelete;
  }
  if (word == "g") {
    return CommandKind::kGet;
  }
  return CommandKind::kStore;
}

int toValue(const std::string& word) {
  const long long wide = std::strtoll(word.c_str(), nullptr, 10);
  if (wide > INT_MAX) {
    return INT_MAX;
  }
  if (wide < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(wide);
}

void applyCommand(SymbolTable& st, const std::string& key,
                  const std::string& sval) {
  switch (commandKind(sval)) {
    case CommandKind::kDelete:
      st.deleteKey(key);
      break;
    case CommandKind::kGet: {
      // Looked up before anything is written: the lookup copies the key, and
      // a copy that fails must leave no half line behind.
      const int value = st.getValue(key);
      std::cout << "The value for key " << key << " = " << value << std::endl;
      break;
    }
    case CommandKind::kStore:
      st.insertKeyVal(key, toValue(sval));
      break;
  }
}

void rejectSize() {
  std::cout << "The size must be a whole number from 1 to " << INT_MAX << "."
            << std::endl;
}

void rejectUnallocatableSize(int buckets) {
  std::cout << "There is not enough memory for " << buckets
            << " buckets; please choose a smaller size." << std::endl;
}

void rejectUnallocatableCommand() {
  std::cout << "There is not enough memory for this command; it was not "
               "applied."
            << std::endl;
}
