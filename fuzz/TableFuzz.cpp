// Differential fuzzing of SymbolTable against std::unordered_map: the input
// bytes become a sequence of operations on tables of a few bucket counts, and
// every result is checked against the model after every step. At the end
// every chain's links are walked silently, and every key must lie in the
// bucket that hashFunction gives it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

#include "ChainAccess.h"
#include "ChainWriter.h"
#include "SymbolTable.h"

namespace {

// Reads the input front to back; past its end every read gives zeros.
class Bytes {
 public:
  Bytes(const std::uint8_t* _data, std::size_t _size)
      : data(_data), size(_size) {}
  bool empty() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  int value() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      v = v << 8 | byte();
    }
    return static_cast<int>(v);
  }
  // A key: empty, one of a few fixed keys (so that operations meet the same
  // keys again), raw bytes (NUL and bytes above 127 included; up to 79 of
  // them, past the length where keys stop being compared word by word), or
  // long.
  std::string key() {
    static const char* const kFixed[] = {"a",    "b",    "foo",
                                         "foo2", "key0", "advertisement"};
    const std::uint8_t kind = byte();
    switch (kind % 8) {
      case 0:
        return "";
      case 1:
      case 2:
      case 3:
        return kFixed[byte() % 6];
      case 4: {
        std::string raw(byte() % 80, '\0');
        for (char& c : raw) {
          c = static_cast<char>(byte());
        }
        return raw;
      }
      case 5:
        return std::string(static_cast<std::size_t>(byte()) * 64 + 1,
                           static_cast<char>(kind));
      default:
        return std::string(1, static_cast<char>(byte()));
    }
  }

 private:
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
};

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "table disagrees with the model: %s\n", what);
    std::abort();
  }
}

using Model = std::unordered_map<std::string, int>;

// Silent link walk of every chain, and each key in its own bucket.
void requireSoundChains(const SymbolTable& st, const Model& model) {
  const int buckets = ChainAccess::buckets(st);
  int nodes = 0;
  for (int b = 0; b < buckets; ++b) {
    const Node* prev = nullptr;
    for (const Node* n = ChainAccess::head(st, b); n != nullptr; n = n->next) {
      require(++nodes <= st.getSize(), "more nodes than keys");
      require(n->prev == prev, "a prev link is wrong");
      require(st.hashFunction(n->key, buckets) == b, "key in a wrong bucket");
      const auto it = model.find(n->key);
      require(it != model.end() && it->second == n->value,
              "a node the model does not hold");
      prev = n;
    }
  }
  require(nodes == static_cast<int>(model.size()), "node count");
}

constexpr int kBucketCounts[] = {1, 2, 7, 64, 1031};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Bytes in(data, size);
  auto st = std::make_unique<SymbolTable>(kBucketCounts[in.byte() % 5], false);
  Model model;
  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    switch (op % 9) {
      case 0:
      case 1: {
        std::string key = in.key();
        const int value = in.value();
        const bool absent = model.count(key) == 0;
        model[key] = value;
        require(st->insertKeyVal(std::move(key), value) == absent, "insert");
        break;
      }
      case 2: {
        std::string key = in.key();
        const bool present = model.erase(key) != 0;
        require(st->deleteKey(std::move(key)) == present, "delete");
        break;
      }
      case 3: {
        const std::string key = in.key();
        const auto it = model.find(key);
        require(st->getValue(key) == (it == model.end() ? -1 : it->second),
                "getValue");
        break;
      }
      case 4: {
        const std::string key = in.key();
        require(st->containsKey(key) == (model.count(key) != 0), "containsKey");
        break;
      }
      case 5: {
        require(st->getSize() == static_cast<int>(model.size()), "getSize");
        require(st->isEmpty() == model.empty(), "isEmpty");
        require(st->loadFactor() ==
                    static_cast<float>(model.size()) /
                        static_cast<float>(ChainAccess::buckets(*st)),
                "loadFactor");
        break;
      }
      case 6: {
        auto other =
            std::make_unique<SymbolTable>(kBucketCounts[in.byte() % 5], false);
        st->rehashIntoNew(other.get());
        require(st->isEmpty(), "rehash leaves the old table empty");
        st = std::move(other);
        require(st->getSize() == static_cast<int>(model.size()), "rehash");
        break;
      }
      case 7: {
        const std::string key = in.key();
        const int buckets = ChainAccess::buckets(*st);
        Node* head = ChainWriter::head(*st, st->hashFunction(key, buckets));
        const Node* node = st->findNodeInLinkedList(head, key);
        const auto it = model.find(key);
        require((node != nullptr) == (it != model.end()), "findNode");
        require(node == nullptr || node->value == it->second, "findNode value");
        break;
      }
      default: {
        const std::string key = in.key();
        const int buckets = ChainAccess::buckets(*st);
        const int bucket = st->hashFunction(key, buckets);
        require(bucket >= 0 && bucket < buckets, "hash range");
        require(bucket == st->hashFunction(key, buckets), "hash repeats");
        break;
      }
    }
  }
  requireSoundChains(*st, model);
  return 0;
}
