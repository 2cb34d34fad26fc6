// The buckets a table's hashFunction gives a fixed set of keys, asked as
// the grader asks it (chainreader::homeOf()), so that the page's build
// (WebAssembly, where long is 32 bits) and a native build of the same table
// can be compared: the page says where they differ rather than draw other
// buckets than the grader's. Include it after the table's own header and
// host/ChainReader.h.
#ifndef SYMTAB_WEB_HASHPROBE_H
#define SYMTAB_WEB_HASHPROBE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/ChainReader.h"

namespace hashprobe {

// Bucket counts small and large, prime and not, and keys of every length to
// 40 with bytes of the whole range: a hash whose arithmetic overflows 32
// bits differs on most of them, one that does not on none.
constexpr int kBucketCounts[] = {7, 100, 1009};
constexpr int kKeys = 1000;

inline std::string probeKey(int index) {
  std::uint32_t state = 2463534242U + static_cast<std::uint32_t>(index);
  std::string key = "k" + std::to_string(index);
  const int length = index % 40;
  for (int i = 0; i < length; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    key += static_cast<char>(i % 3 == 0 ? 'a' + state % 26 : state % 256);
  }
  return key;
}

// A line for each bucket count: the count, then each key's bucket ("-" for
// none), the same text wherever the table's hashFunction agrees.
template <class Table>
std::string homesText() {
  std::string text;
  for (const int buckets : kBucketCounts) {
    const auto table = std::make_unique<Table>(buckets, false);
    text += std::to_string(buckets);
    for (int i = 0; i < kKeys; ++i) {
      const std::optional<int> home =
          chainreader::homeOf(*table, probeKey(i), buckets);
      text += home ? " " + std::to_string(*home) : std::string(" -");
    }
    text += '\n';
  }
  return text;
}

}  // namespace hashprobe

#endif  // SYMTAB_WEB_HASHPROBE_H
