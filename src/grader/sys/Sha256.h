// SHA-256 (FIPS 180-4), for the keys of the host cache: a student can choose
// a table's bytes, so the key must be a hash no one can make collide.
#ifndef SYMTAB_SHA256_H
#define SYMTAB_SHA256_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class Sha256 {
 public:
  Sha256();
  void add(std::string_view bytes);
  // The digest in lower-case hex; the object is spent afterwards.
  std::string hex();

 private:
  void compress(const unsigned char* block);

  std::array<std::uint32_t, 8> state;
  std::array<unsigned char, 64> buffer{};
  std::size_t buffered = 0;
  std::uint64_t totalBytes = 0;
};

#endif  // SYMTAB_SHA256_H
