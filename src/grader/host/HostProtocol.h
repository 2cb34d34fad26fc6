// The protocol between symtab-grade and a table host: the small program,
// built from a table's own SymbolTable.cpp and TableHost.cpp, that runs the
// table's code for the grader in a process of its own.
//
// The grader sends requests on the host's descriptor 3 and reads replies on
// its descriptor 4. Every message is a fixed-size header, and only a request
// carries a key, of at most kMaxKeyBytes, so neither side ever reads more than
// it has room for. All integers are little-endian.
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

#include <cstddef>
#include <cstdint>
#include <cstring>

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
};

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

}  // namespace hostproto

#endif  // SYMTAB_HOSTPROTOCOL_H
