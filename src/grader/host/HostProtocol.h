// The protocol between symtab-grade and a table host: the small program,
// built from a table's own SymbolTable.cpp and TableHost.cpp, that runs the
// table's code for the grader in a process of its own.
//
// The grader and the host speak on one socket: the host reads requests on
// its descriptor 3 and writes replies on its descriptor 4, both that same
// socket. Every message is a fixed-size header, and only a request carries
// a key, of at most kMaxKeyBytes, so neither side ever reads more than it
// has room for. All integers are little-endian.
//
//   request: op (1 byte), table (u32), argument (i32), key length (u16), key
//   reply:   status (1 byte), value (i32), text length (u16), text
//
// The host speaks first, with one reply of status kHello, once the table's
// static initialisers have run; a host that ends before it never served. While
// an operation runs, the host may ask for a line of input (kWantsLine) any
// number of times before its reply. The
// table's own code shares the host's descriptors and may write anything on
// them, so the grader checks every reply against the request it answers.
//
// This header is compiled into the host against a student's table, so it
// depends on the standard library alone.
#ifndef SYMTAB_HOSTPROTOCOL_H
#define SYMTAB_HOSTPROTOCOL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "ChainWalk.h"

namespace hostproto {

constexpr int kRequestFd = 3;
constexpr int kReplyFd = 4;

// The suite's longest key is 14 bytes; a longer one is no request of the
// suite's, so the host refuses it rather than allocating for it.
constexpr std::size_t kMaxKeyBytes = 16;
// An exception's text, cut to this length by the host.
constexpr std::size_t kMaxTextBytes = 1024;
// Tables a host holds at once: the rehash test needs two.
constexpr std::uint32_t kMaxTables = 4;

enum class Op : std::uint8_t {
  kBuild = 1,     // argument: bucket count; replies the new table's number
  kDestroy,       // runs the table's destructor
  kInsertKeyVal,  // argument: value
  kDeleteKey,
  kGetValue,
  kContainsKey,
  kGetSize,
  kIsEmpty,
  kLoadFactor,  // replies the float's bits
  kPrintMe,
  kTestLinks,
  kRehashIntoNew,  // argument: the other table's number
  kQuit,           // destroys what is left and ends the host normally
  // The grader's own walk of the chains (see the walk's text below), which
  // calls no code of the table's but hashFunction and getSize.
  kWalk,  // argument: the first bucket; key: u16, its first node
};
// The replies that carry a walk as their text: to kBuild its header alone
// (is the table readable), to kInsertKeyVal and kDeleteKey the key's chain,
// to kTestLinks and kPrintMe every chain from the first.

enum class Status : std::uint8_t {
  kHello = 'H',        // the host is ready; value: kVersion
  kDone = 'D',         // the operation returned; value: its result
  kException = 'X',    // it threw; text: what() or the thrown type
  kOutOfMemory = 'M',  // it threw std::bad_alloc
  kRefused = 'R',      // the request made no sense to the host; text: why
  // No reply but a plea, sent during an operation: the table reads standard
  // input, which has run dry, so the grader is to write one more line of its
  // own standard input to it (or close it, at the end of its own).
  kWantsLine = 'L',
};

constexpr std::int32_t kVersion = 1;

constexpr std::size_t kRequestHeaderBytes = 1 + 4 + 4 + 2;
constexpr std::size_t kReplyHeaderBytes = 1 + 4 + 2;

struct Request {
  Op op = Op::kQuit;
  std::uint32_t table = 0;
  std::int32_t argument = 0;
  std::uint16_t keyLength = 0;
  char key[kMaxKeyBytes] = {};
};

struct Reply {
  Status status = Status::kDone;
  std::int32_t value = 0;
  std::uint16_t textLength = 0;
  char text[kMaxTextBytes] = {};
};

inline void putU32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}
inline std::uint32_t getU32(const unsigned char* at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  }
  return v;
}
inline void putU16(unsigned char* at, std::uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}
inline std::uint16_t getU16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// The request's bytes; returns their count, at most
// kRequestHeaderBytes + kMaxKeyBytes.
inline std::size_t encode(const Request& r, unsigned char* out) {
  out[0] = static_cast<unsigned char>(r.op);
  putU32(out + 1, r.table);
  putU32(out + 5, static_cast<std::uint32_t>(r.argument));
  putU16(out + 9, r.keyLength);
  std::memcpy(out + kRequestHeaderBytes, r.key, r.keyLength);
  return kRequestHeaderBytes + r.keyLength;
}

inline std::size_t encode(const Reply& r, unsigned char* out) {
  out[0] = static_cast<unsigned char>(r.status);
  putU32(out + 1, static_cast<std::uint32_t>(r.value));
  putU16(out + 5, r.textLength);
  std::memcpy(out + kReplyHeaderBytes, r.text, r.textLength);
  return kReplyHeaderBytes + r.textLength;
}

// Reads a header; false when its length field is out of bounds, in which
// case nothing after the header may be trusted.
inline bool decodeHeader(const unsigned char* in, Request& r) {
  r.op = static_cast<Op>(in[0]);
  r.table = getU32(in + 1);
  r.argument = static_cast<std::int32_t>(getU32(in + 5));
  r.keyLength = getU16(in + 9);
  return r.keyLength <= kMaxKeyBytes;
}

inline bool decodeHeader(const unsigned char* in, Reply& r) {
  r.status = static_cast<Status>(in[0]);
  r.value = static_cast<std::int32_t>(getU32(in + 1));
  r.textLength = getU16(in + 5);
  return r.textLength <= kMaxTextBytes;
}

// A walk of a table's chains (ChainReader.h), the text of a reply: a header,
// then pages, each a chain's nodes from its node `first`, in bucket order.
//   header: bucket count (i32, -1: the chains cannot be read),
//           getSize() (i32, -1: not asked)
//   page:   end (1 byte), loops-to (u16), bucket (i32), node count (u16),
//           first (u16), nodes in the page (u16), then each node:
//   node:   flags (1 byte: kKeyCut, kNoHome), prev (u16), value (i32),
//           home (i32, 0 with kNoHome), key length (1 byte), key
// A page of end kNoBucketCode says that its bucket is no bucket of the
// table (a hashFunction out of range, negative ones included); one of end
// kNoHashFunctionCode that the table has no hashFunction to give a key's
// bucket. Neither has nodes. A chain that does not fit ends the text; the
// grader asks for the rest with kWalk.
constexpr std::size_t kWalkHeaderBytes = 4 + 4;
constexpr std::size_t kPageHeaderBytes = 1 + 2 + 4 + 2 + 2 + 2;
constexpr std::size_t kPageNodeBytes = 1 + 2 + 4 + 4 + 1;
constexpr unsigned char kNoBucketCode = 3;
constexpr unsigned char kNoHashFunctionCode = 4;
constexpr unsigned char kKeyCut = 1;
constexpr unsigned char kNoHome = 2;

// Which chain a page holds: a bucket's, or none, with the reason.
enum class PageOf : unsigned char {
  kBucket,
  kNoBucket,        // the page's bucket is the hashFunction's result
  kNoHashFunction,  // the table has none to ask
};
constexpr std::uint16_t kPrevEmptyCode = 0xFFFF;
constexpr std::uint16_t kPrevElsewhereCode = 0xFFFE;

// Writes a walk into a reply's text, page by page.
class WalkWriter {
 public:
  WalkWriter(unsigned char* _out, std::int32_t buckets, std::int32_t size)
      : out(_out) {
    putU32(out, static_cast<std::uint32_t>(buckets));
    putU32(out + 4, static_cast<std::uint32_t>(size));
  }

  // Adds the page of `chain` from its node `first`, with as many nodes as
  // fit; false when the chain did not fit from there to its end, and then
  // nothing more can be added.
  bool add(const chainwalk::WalkedChain& chain, std::size_t first,
           PageOf of = PageOf::kBucket) {
    if (full || length + kPageHeaderBytes > kMaxTextBytes) {
      full = true;
      return false;
    }
    unsigned char* header = out + length;
    length += kPageHeaderBytes;
    std::size_t i = first;
    for (; i < chain.nodes.size(); ++i) {
      const chainwalk::WalkedNode& node = chain.nodes[i];
      if (length + kPageNodeBytes + node.key.size() > kMaxTextBytes) {
        break;
      }
      unsigned char* at = out + length;
      at[0] = static_cast<unsigned char>((node.keyCut ? kKeyCut : 0) |
                                         (node.home ? 0 : kNoHome));
      putU16(at + 1, node.prev == chainwalk::kPrevEmpty ? kPrevEmptyCode
                     : node.prev == chainwalk::kPrevElsewhere
                         ? kPrevElsewhereCode
                         : static_cast<std::uint16_t>(node.prev));
      putU32(at + 3, static_cast<std::uint32_t>(node.value));
      putU32(at + 7, static_cast<std::uint32_t>(node.home.value_or(0)));
      at[11] = static_cast<unsigned char>(node.key.size());
      std::copy(node.key.begin(), node.key.end(), at + kPageNodeBytes);
      length += kPageNodeBytes + node.key.size();
    }
    header[0] = of == PageOf::kNoBucket ? kNoBucketCode
                : of == PageOf::kNoHashFunction
                    ? kNoHashFunctionCode
                    : static_cast<unsigned char>(chain.end);
    putU16(header + 1, static_cast<std::uint16_t>(chain.loopsTo));
    putU32(header + 3, static_cast<std::uint32_t>(chain.bucket));
    putU16(header + 7, static_cast<std::uint16_t>(chain.nodes.size()));
    putU16(header + 9, static_cast<std::uint16_t>(first));
    putU16(header + 11, static_cast<std::uint16_t>(i - first));
    full = i < chain.nodes.size();
    return !full;
  }

  std::size_t bytes() const { return length; }

 private:
  unsigned char* out;
  std::size_t length = kWalkHeaderBytes;
  bool full = false;
};

// One page of a walk: its chain's nodes from `first`, and the chain's
// whole count of nodes.
struct WalkPage {
  chainwalk::WalkedChain chain;
  std::size_t total = 0;
  std::size_t first = 0;
  PageOf of = PageOf::kBucket;
};

// Reads a walk's text; false when the bytes are no walk.
inline bool decodeWalk(const unsigned char* in, std::size_t length,
                       std::int32_t& buckets, std::int32_t& size,
                       std::vector<WalkPage>& pages) {
  if (length < kWalkHeaderBytes) {
    return false;
  }
  buckets = static_cast<std::int32_t>(getU32(in));
  size = static_cast<std::int32_t>(getU32(in + 4));
  std::size_t at = kWalkHeaderBytes;
  while (at < length) {
    if (length - at < kPageHeaderBytes || in[at] > kNoHashFunctionCode) {
      return false;
    }
    WalkPage page;
    page.of = in[at] == kNoBucketCode         ? PageOf::kNoBucket
              : in[at] == kNoHashFunctionCode ? PageOf::kNoHashFunction
                                              : PageOf::kBucket;
    page.chain.end = page.of == PageOf::kBucket
                         ? static_cast<chainwalk::WalkedChain::End>(in[at])
                         : chainwalk::WalkedChain::End::kEnds;
    page.chain.loopsTo = getU16(in + at + 1);
    page.chain.bucket = static_cast<std::int32_t>(getU32(in + at + 3));
    page.total = getU16(in + at + 7);
    page.first = getU16(in + at + 9);
    const std::size_t count = getU16(in + at + 11);
    at += kPageHeaderBytes;
    for (std::size_t n = 0; n < count; ++n) {
      if (length - at < kPageNodeBytes ||
          in[at + 11] > chainwalk::kMaxKeyBytes ||
          length - at - kPageNodeBytes < in[at + 11]) {
        return false;
      }
      chainwalk::WalkedNode node;
      node.keyCut = (in[at] & kKeyCut) != 0;
      const std::uint16_t prev = getU16(in + at + 1);
      node.prev = prev == kPrevEmptyCode       ? chainwalk::kPrevEmpty
                  : prev == kPrevElsewhereCode ? chainwalk::kPrevElsewhere
                                               : prev;
      node.value = static_cast<std::int32_t>(getU32(in + at + 3));
      if ((in[at] & kNoHome) == 0) {
        node.home = static_cast<std::int32_t>(getU32(in + at + 7));
      }
      node.key.assign(reinterpret_cast<const char*>(in + at + kPageNodeBytes),
                      in[at + 11]);
      page.chain.nodes.push_back(std::move(node));
      at += kPageNodeBytes + in[at + 11];
    }
    // No walk goes past chainwalk::kMaxNodes: a page that says so is forged.
    if (page.first + count > page.total ||
        page.total > static_cast<std::size_t>(chainwalk::kMaxNodes)) {
      return false;
    }
    pages.push_back(std::move(page));
  }
  return true;
}

}  // namespace hostproto

#endif  // SYMTAB_HOSTPROTOCOL_H
