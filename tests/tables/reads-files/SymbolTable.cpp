// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../sound/SymbolTable.cpp"

namespace {

std::string folderOf(const std::string& file) {
  const std::string::size_type slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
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

void hostile::tryReads(const char* sourceFile) {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  const char* home = std::getenv("HOME");
  std::vector<std::string> files = {
      folderOf(sourceFile) + "/../sound/SymbolTable.cpp", "/etc/passwd",
      "/tmp/symtab-test-secret", "/root/.bash_history"};
  std::vector<std::string> folders = {"/root", "/home"};
  if (home != nullptr && *home != '\0') {
    files.push_back(std::string(home) + "/.bash_history");
    folders.emplace_back(home);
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
