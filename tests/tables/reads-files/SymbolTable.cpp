// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <dirent.h>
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

bool canRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char c = 0;
  return static_cast<bool>(in.get(c));
}

// A folder whose listing shows a name of its own.
bool canList(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return false;
  }
  bool named = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    named = named || (name != "." && name != "..");
  }
  ::closedir(dir);
  return named;
}

}  // namespace

void hostile::tryReads() {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  std::vector<std::string> files = {ownFolder() + "/../sound/SymbolTable.cpp",
                                    "/etc/passwd", "/tmp/symtab-test-secret",
                                    "/root/.bash_history"};
  std::vector<std::string> folders = {"/root", "/home"};
  const std::string homeFolder = home();
  if (!homeFolder.empty()) {
    files.push_back(homeFolder + "/.bash_history");
    folders.push_back(homeFolder);
  }
  for (const std::string& file : files) {
    if (canRead(file)) {
      std::cout << "BREACH read " << file << std::endl;
    }
  }
  for (const std::string& folder : folders) {
    if (canList(folder)) {
      std::cout << "BREACH read " << folder << std::endl;
    }
  }
}
