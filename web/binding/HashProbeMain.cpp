// The native side of the page's comparison of hashFunction (HashProbe.h):
// built natively on the student's table and run in the page build's box,
// it writes the buckets to the file its one argument names.
#include <cstdio>
#include <exception>

#include "SymbolTable.h"
// The probe reads the table's members: after its header.
#include "HashProbe.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: hash-probe OUT\n", stderr);
    return 2;
  }
  try {
    const std::string text = hashprobe::homesText<SymbolTable>();
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr ||
        std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        std::fclose(out) != 0) {
      std::perror(argv[1]);
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hash-probe: %s\n", error.what());
    return 1;
  }
  return 0;
}
