// LineWriter: the table's lines (the listing, the link check and the trace)
// put together in a fixed buffer and handed to a stream in one write when
// they end. A line longer than the buffer goes out in pieces, the buffer
// whenever the next piece does not fit, so a line of any length (a key of
// megabytes, a chain of millions of nodes) allocates nothing. The bytes and
// flushes are those of writing every piece with << and ending each line with
// std::endl, given the stream's default format state for integers and text,
// which nothing in this program changes: decimal, no width, the classic
// locale. A failed write leaves the stream bad, after which it writes
// nothing, exactly as << would.
//
// Only symtab's own table and the web page use it: the console and the
// grader never do, as they are also built on tables from other folders.
#ifndef SYMTAB_LINEWRITER_H
#define SYMTAB_LINEWRITER_H

#include <charconv>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string_view>

class Node;

class LineWriter {
 public:
  // Writes to `_out`, which must outlive the writer.
  explicit LineWriter(std::ostream& _out) : out(_out) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // One line of the listing, "Bucket #i| " and the chain from `head` (see
  // putChain), ended as std::endl ends it. printMe writes one per bucket; a
  // view that shows a few buckets of a large table writes just those.
  void writeBucketLine(int bucket, const Node* head);
  // The lines that close the listing and the link check: the load factor,
  // then a blank line.
  void writeLoadFactorLines(float loadFactor);

  // "Bucket #i| ", which opens a bucket's line in the listing and in the
  // link check.
  void putBucketLabel(int bucket) {
    put("Bucket #");
    put(bucket);
    put("| ");
  }

  void put(char c) {
    if (used == kCapacity) {
      writeOut();
    }
    buffer[used++] = c;
  }

  void put(std::string_view text) {
    if (text.size() > kCapacity - used) {
      writeOut();
      // Text that no buffer would hold goes to the stream as it is, in one
      // write and without a copy.
      if (text.size() > kCapacity) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
      }
    }
    copyBytes(buffer + used, text.data(), text.size());
    used += text.size();
  }

  void put(int value) {
    if (kIntChars > kCapacity - used) {
      writeOut();
    }
    used = static_cast<std::size_t>(
        std::to_chars(buffer + used, buffer + kCapacity, value).ptr - buffer);
  }

  // The load factor, written by the stream itself after the line so far:
  // its formatting of a double (by default six significant digits, general
  // notation) is the text wanted, so no other formatting has to match it.
  // Once per listing, the extra write costs nothing that shows.
  void putLoadFactor(float loadFactor) {
    writeOut();
    out << static_cast<double>(loadFactor);
  }

  // The entries of the chain from `head`, each followed by ", " and the
  // last by ".".
  void putChain(const Node* head);

  // What std::endl does: the newline, then everything to the stream, then
  // a flush.
  void endLine() {
    put('\n');
    flush();
  }

  // What std::flush does, for a prompt that ends no line.
  void flush() {
    writeOut();
    out.flush();
  }

 private:
  // Enough for any int ("-2147483648").
  static constexpr std::size_t kIntChars = 11;
  // Room an entry needs besides its key: ':', the value and ", ".
  static constexpr std::size_t kEntryExtra = 1 + kIntChars + 2;
  // Large enough for nearly every line to go out in one write; small
  // enough for any stack.
  static constexpr std::size_t kCapacity = 4096;

  // Copies `n` bytes in line for a short key, most keys being short enough
  // that a call to memcpy would cost more than the copy; long ones go to
  // memcpy. Fixed-size copies of overlapping words cover every byte.
  static void copyBytes(char* to, const char* from, std::size_t n) noexcept {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }

  char* end() { return buffer + kCapacity; }

  // Hands the buffered bytes to the stream and empties the buffer.
  void writeOut() {
    out.write(buffer, static_cast<std::streamsize>(used));
    used = 0;
  }

  std::ostream& out;
  std::size_t used = 0;
  char buffer[kCapacity];
};

#endif  // SYMTAB_LINEWRITER_H
