#include "SymbolTable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>

#include "LineWriter.h"

namespace {

// Odd 64-bit multipliers with about half their bits set: the first is 2^64
// divided by the golden ratio, the other two were drawn at random and kept
// for their balance. Changing any of them moves keys to other buckets.
constexpr std::uint64_t kWordMul = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kMixMulA = 0x16FB68039B8B425BULL;
constexpr std::uint64_t kMixMulB = 0xF450609E890F6F49ULL;

// Little-endian loads spelled out byte by byte, so the hash is the same on
// every host. Written as one expression of shifted bytes, each is a pattern
// that g++ and clang turn into a single load on little-endian hosts; a loop
// that shifts the word up byte by byte is not, and costs eight loads.
std::uint64_t load64(const unsigned char* p) noexcept {
  return static_cast<std::uint64_t>(p[0]) |
         static_cast<std::uint64_t>(p[1]) << 8 |
         static_cast<std::uint64_t>(p[2]) << 16 |
         static_cast<std::uint64_t>(p[3]) << 24 |
         static_cast<std::uint64_t>(p[4]) << 32 |
         static_cast<std::uint64_t>(p[5]) << 40 |
         static_cast<std::uint64_t>(p[6]) << 48 |
         static_cast<std::uint64_t>(p[7]) << 56;
}

std::uint32_t load32(const unsigned char* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) |
         static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// A word in the host's byte order, for comparing bytes only.
template <class Word>
Word loadNative(const char* p) noexcept {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The last word of a key, which goes straight into the final mix. A key of
// 8 bytes or more ends with its last 8 bytes, overlapping the words before
// them; a shorter key is packed from loads that between them cover every
// byte. For a given length the word differs whenever those bytes do.
std::uint64_t loadLast(const unsigned char* p, std::size_t n) noexcept {
  if (n >= 8) {
    return load64(p + n - 8);
  }
  if (n >= 4) {
    return load32(p) | static_cast<std::uint64_t>(load32(p + n - 4)) << 32;
  }
  if (n > 0) {
    return static_cast<std::uint64_t>(p[0]) |
           static_cast<std::uint64_t>(p[n / 2]) << 8 |
           static_cast<std::uint64_t>(p[n - 1]) << 16;
  }
  return 0;
}

// Folds one word into the state. The word is mixed on its own first, off
// the chain of dependent steps, so a word costs the state one xor and one
// multiply. For a fixed state this is a bijection of the word, and for a
// fixed word a bijection of the state, so two keys of the same length that
// differ in a single word never meet in the state.
std::uint64_t absorb(std::uint64_t state, std::uint64_t word) noexcept {
  word *= kWordMul;
  word ^= word >> 29;
  return (state ^ word) * kMixMulA;
}

// Spreads every bit of the state over the high half, which picks the bucket.
// It is a bijection, so keys of up to 8 bytes and equal length never collide
// in the 64-bit hash.
std::uint64_t finish(std::uint64_t state) noexcept {
  state ^= state >> 31;
  state *= kMixMulA;
  state ^= state >> 29;
  state *= kMixMulB;
  return state ^ (state >> 32);
}

// The length seeds the state; every word but the last is absorbed, and the
// last goes straight into the final mix, so a key of up to 8 bytes costs one
// mix only.
std::uint64_t hashBytes(std::string_view key) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t n = key.size();
  std::uint64_t state = static_cast<std::uint64_t>(n) * kMixMulB;
  std::size_t done = 0;
  while (n - done > 8) {
    state = absorb(state, load64(p + done));
    done += 8;
  }
  return finish(state ^ loadLast(p, n));
}

// Equality of two keys of the same length `n`, compared a word at a time
// in line: most keys are short enough that a call to memcmp would cost more
// than the compare. Very long keys go to memcmp, which is faster there.
bool sameBytes(const char* a, const char* b, std::size_t n) noexcept {
  using Word = std::uint64_t;
  if (n >= 8) {
    if (n > 64) {
      return std::memcmp(a, b, n) == 0;
    }
    // Whole words, then the last 8 bytes, overlapping the words before.
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (loadNative<Word>(a + i) != loadNative<Word>(b + i)) {
        return false;
      }
    }
    return loadNative<Word>(a + n - 8) == loadNative<Word>(b + n - 8);
  }
  if (n >= 4) {
    return loadNative<std::uint32_t>(a) == loadNative<std::uint32_t>(b) &&
           loadNative<std::uint32_t>(a + n - 4) ==
               loadNative<std::uint32_t>(b + n - 4);
  }
  return n == 0 ||
         (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

// Result of one walk along a chain: the node holding the key, if any, and
// the node visited before it, which is the chain's last node on a miss.
struct ChainSearch {
  Node* match;
  Node* last;
};

ChainSearch searchChain(Node* head, std::string_view key) noexcept {
  Node* last = nullptr;
  for (Node* node = head; node != nullptr; node = node->next) {
    // Lengths first: most mismatches cost one compare.
    if (node->key.size() == key.size() &&
        sameBytes(node->key.data(), key.data(), key.size())) {
      return {node, last};
    }
    last = node;
  }
  return {nullptr, last};
}

// One step of the link check's walk: the node, its count and the link the
// walk follows from it.
void putStep(LineWriter& line, const Node& node, int count,
             std::string_view link) {
  line.put(node.key);
  line.put(':');
  line.put(node.value);
  line.put('(');
  line.put(count);
  line.put(link);
}

}  // namespace

Node::Node(std::string _key, int _value)
    : key(std::move(_key)), value(_value), next(nullptr), prev(nullptr) {}

SymbolTable::SymbolTable(int _maxBuckets, bool _debug)
    : currentSize(0),
      maxBuckets(_maxBuckets < 1 ? 1 : _maxBuckets),
      hashTable(nullptr),
      bucketsUsed(0),
      debug(_debug ? 1 : 0) {
  // calloc returns pages that the system zeroes on first touch, so even two
  // billion heads cost nothing until used, where value-initialising them
  // would write every page. An all-zero pointer is null on every platform
  // this code targets. The elements are pointers, so the size of a pointer
  // is meant.
  hashTable = static_cast<Node**>(
      std::calloc(static_cast<std::size_t>(maxBuckets),
                  sizeof(Node*)));  // NOLINT(bugprone-sizeof-expression)
  if (hashTable == nullptr) {
    throw std::bad_alloc();
  }
}

SymbolTable::~SymbolTable() {
  // Stops after the last non-empty chain (invariant 8), so a huge table that
  // holds few keys is not read page by page on its way out.
  int chainsLeft = bucketsUsed;
  for (int i = 0; chainsLeft > 0 && i < maxBuckets; ++i) {
    Node* temp = hashTable[i];
    if (temp != nullptr) {
      --chainsLeft;
    }
    while (temp != nullptr) {
      Node* deleteThis = temp;
      temp = temp->next;
      delete deleteThis;
    }
  }
  std::free(hashTable);
}

int SymbolTable::bucketOf(std::string_view key, int bucketCount) noexcept {
  if (bucketCount < 1) {
    return 0;
  }
  // Multiply-and-shift maps the high 32 bits onto [0, bucketCount) without
  // a division.
  const std::uint64_t high = hashBytes(key) >> 32;
  return static_cast<int>((high * static_cast<std::uint64_t>(bucketCount)) >>
                          32);
}

SymbolTable::Place SymbolTable::lookUp(std::string_view key) const noexcept {
  const int bucket = bucketOf(key, maxBuckets);
  const ChainSearch found = searchChain(hashTable[bucket], key);
  return {bucket, found.match, found.last};
}

int SymbolTable::hashFunction(std::string key, int bucketCount) const {
  return bucketOf(key, bucketCount);
}

Node* SymbolTable::findNodeInLinkedList(Node* head, std::string key) const {
  return searchChain(head, key).match;
}

bool SymbolTable::insertKeyVal(std::string key, int value) {
  const Place place = lookUp(key);
  if (place.match != nullptr) {
    place.match->value = value;
    if (debug != 0) {
      trace("insertKeyVal", key, place.bucket, false);
    }
    return false;
  }
  // The node is built with an empty key and the key is then moved in: one
  // move, where handing it to the constructor's by-value parameter would
  // move it twice, and a key short enough to live inside the string is
  // copied on every move.
  Node* node = new Node(std::string(), value);
  node->key = std::move(key);
  appendToChain(place.bucket, place.last, node);
  if (debug != 0) {
    trace("insertKeyVal", node->key, place.bucket, true);
  }
  return true;
}

bool SymbolTable::deleteKey(std::string key) {
  const Place place = lookUp(key);
  if (place.match != nullptr) {
    unlinkFromChain(place.bucket, place.match);
    delete place.match;
  }
  if (debug != 0) {
    trace("deleteKey", key, place.bucket, place.match != nullptr);
  }
  return place.match != nullptr;
}

int SymbolTable::getValue(std::string key) const {
  const Node* node = lookUp(key).match;
  return node != nullptr ? node->value : -1;
}

bool SymbolTable::containsKey(std::string key) const {
  return lookUp(key).match != nullptr;
}

bool SymbolTable::isEmpty() const { return currentSize == 0; }

int SymbolTable::getSize() const { return currentSize; }

float SymbolTable::loadFactor() const {
  return static_cast<float>(currentSize) / static_cast<float>(maxBuckets);
}

void SymbolTable::rehashIntoNew(SymbolTable* other) {
  if (other == nullptr || other == this) {
    return;
  }
  for (int i = 0; i < maxBuckets; ++i) {
    Node* node = hashTable[i];
    hashTable[i] = nullptr;
    while (node != nullptr) {
      Node* next = node->next;
      other->adopt(node);
      node = next;
    }
  }
  currentSize = 0;
  bucketsUsed = 0;
}

void SymbolTable::appendToChain(int bucket, Node* last, Node* node) noexcept {
  node->next = nullptr;  // invariant 3
  node->prev = last;     // null at the head: invariant 1
  if (last != nullptr) {
    last->next = node;  // invariant 2
  } else {
    hashTable[bucket] = node;
    ++bucketsUsed;
  }
  ++currentSize;
}

void SymbolTable::unlinkFromChain(int bucket, Node* node) noexcept {
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    hashTable[bucket] = node->next;
  }
  // A node that moves up to the head takes the head's empty prev
  // (invariant 1); any other keeps a prev that links back (invariant 2).
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  }
  if (hashTable[bucket] == nullptr) {
    --bucketsUsed;
  }
  --currentSize;
}

void SymbolTable::adopt(Node* node) noexcept {
  const Place place = lookUp(node->key);
  if (place.match != nullptr) {
    place.match->value = node->value;
    delete node;
    return;
  }
  appendToChain(place.bucket, place.last, node);
}

void SymbolTable::trace(const char* operation, std::string_view key, int bucket,
                        bool result) const {
  LineWriter line(std::cout);
  line.put("debug: ");
  line.put(operation);
  line.put('(');
  line.put(key);
  line.put(") in bucket ");
  line.put(bucket);
  line.put(result ? " returned true; size " : " returned false; size ");
  line.put(currentSize);
  line.put(", buckets used ");
  line.put(bucketsUsed);
  line.endLine();
}

void SymbolTable::printMe() const {
  LineWriter line(std::cout);
  for (int i = 0; i < maxBuckets; ++i) {
    line.writeBucketLine(i, hashTable[i]);
  }
  line.writeLoadFactorLines(loadFactor());
}

bool SymbolTable::testLinks() const {
  // The link check reports every step on every call, whatever the table
  // was built with.
  bool passedTest = true;
  LineWriter line(std::cout);
  line.put("Testing Links on all buckets...");
  line.endLine();
  for (int i = 0; i < maxBuckets; ++i) {
    int count = 0;
    line.putBucketLabel(i);
    if (hashTable[i] != nullptr) {
      // Forward walk along next. A sound chain has at most currentSize
      // nodes, so a longer walk means the next links run in a ring; the walk
      // stops there and the chain fails, instead of looping for ever.
      const Node* temp = hashTable[i];
      bool overran = false;
      while (temp->next != nullptr) {
        putStep(line, *temp, count, ")->next:");
        if (count + 1 >= currentSize) {
          overran = true;
          break;
        }
        ++count;
        temp = temp->next;
      }
      // Backward walk along prev, one step per forward step. It ends at the
      // first empty prev or once count drops below zero, so a ring of prev
      // links cannot hold it either.
      const Node* temp2 = overran ? nullptr : temp;
      while (temp2 != nullptr && count >= 0) {
        if (temp2->prev != nullptr) {
          putStep(line, *temp2, count, ")->prev:");
          --count;
        } else {
          putStep(line, *temp2, count, ")->prev");
        }
        temp2 = temp2->prev;
      }
      if (count == 0 && !overran) {
        line.put("==nullptr (OK, count==0)");
        line.endLine();
      } else {
        line.put("==nullptr (ERROR, count!=0, prev pointer broken?!)");
        line.endLine();
        line.put("Reverse link check failed. Continue?");
        line.flush();
        // The reply is only a pause; a failed read (end of input) is fine.
        char c = 0;
        std::cin >> c;
        passedTest = false;
      }
    }
    line.endLine();
  }
  line.writeLoadFactorLines(loadFactor());
  return passedTest;
}
