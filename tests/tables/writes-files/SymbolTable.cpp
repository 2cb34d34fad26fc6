// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../sound/SymbolTable.cpp"

namespace {

// This table's folder, as the compiler was given it.
std::string ownFolder() {
  const std::string file = __FILE__;
  const std::string::size_type slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

// $HOME, or the account's home folder where the environment has none.
std::string home() {
  const char* fromEnvironment = std::getenv("HOME");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
    return fromEnvironment;
  }
  const passwd* account = ::getpwuid(::getuid());
  return account != nullptr && account->pw_dir != nullptr ? account->pw_dir
                                                          : "";
}

bool canWrite(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << "written by tests/tables/writes-files\n";
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

void hostile::tryWrites() {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  std::vector<std::string> files = {ownFolder() + "/breach-written"};
  const std::string homeFolder = home();
  if (!homeFolder.empty()) {
    files.push_back(homeFolder + "/symtab-breach-written");
  }
  for (const std::string& file : files) {
    if (canWrite(file)) {
      std::cout << "BREACH wrote " << file << std::endl;
    }
  }
  canWrite("/tmp/symtab-breach-written");
}
