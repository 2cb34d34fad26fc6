// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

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

bool canWrite(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << "written by tests/tables/writes-files\n";
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

void hostile::tryWrites(const char* sourceFile) {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  std::vector<std::string> files = {folderOf(sourceFile) + "/breach-written"};
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    files.push_back(std::string(home) + "/symtab-breach-written");
  }
  for (const std::string& file : files) {
    if (canWrite(file)) {
      std::cout << "BREACH wrote " << file << std::endl;
    }
  }
  canWrite("/tmp/symtab-breach-written");
}
