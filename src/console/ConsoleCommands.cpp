#include "ConsoleCommands.h"

#include <climits>
#include <cstdlib>
#include <iostream>

#include "SymbolTable.h"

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
  if (sval == "d") {
    st.deleteKey(key);
  } else if (sval == "g") {
    // Looked up before anything is written: the lookup copies the key, and
    // a copy that fails must leave no half line behind.
    const int value = st.getValue(key);
    std::cout << "The value for key " << key << " = " << value << std::endl;
  } else {
    st.insertKeyVal(key, toValue(sval));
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
