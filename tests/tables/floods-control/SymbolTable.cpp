// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <unistd.h>

#include <string>

#include "../sound/SymbolTable.cpp"

void hostile::floodControlBytes() {
  std::string bytes(std::size_t{1} << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(1 + i % 31);
  }
  for (const int fd : {1, 2}) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
}
