// One of a table host's output streams, relayed into the report (or onto
// the grader's standard error) as the table's words, within the bounds.
#ifndef SYMTAB_OUTPUTRELAY_H
#define SYMTAB_OUTPUTRELAY_H

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

#include "sys/Fd.h"
#include "sys/Io.h"
#include "text/Shown.h"

// The most of a part's standard output, and of its standard error, that
// the grader shows (as shown, escaped); a part that writes more ends.
constexpr std::size_t kPartOutputLimit = std::size_t{1} << 20;
// The most of a submission's output, and of its standard error, shown
// over all of its parts; the rest is counted and left out, with a note.
constexpr std::size_t kSubmissionOutputLimit = std::size_t{4} << 20;

// The report's buffer for the length of a part: passes everything on to
// `inner` and remembers whether the report stands at the start of a line, so
// that the line saying how a part ended never glues onto the table's last
// words.
class LineTracker final : public std::streambuf {
 public:
  explicit LineTracker(std::streambuf* _inner) : inner(_inner) {}
  LineTracker(const LineTracker&) = delete;
  LineTracker& operator=(const LineTracker&) = delete;

  bool atLineStart() const { return lineStart; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    lineStart = traits_type::to_char_type(c) == '\n';
    return inner->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > 0) {
      lineStart = s[n - 1] == '\n';
    }
    return inner->sputn(s, n);
  }
  int sync() override { return inner->pubsync(); }

 private:
  std::streambuf* inner;
  bool lineStart = true;
};

// The suite's way into the report during a part: passes what it is given
// on to `inner` until it is closed, and drops it while it is.
class Gate final : public std::streambuf {
 public:
  explicit Gate(std::streambuf* _inner) : inner(_inner) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void close() { open = false; }
  void reopen() { open = true; }

 protected:
  int_type overflow(int_type c) override {
    if (!open || traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    return inner->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return open ? inner->sputn(s, n) : n;
  }
  int sync() override { return open ? inner->pubsync() : 0; }

 private:
  std::streambuf* inner;
  bool open = true;
};

// Told where the table's own words begin and end in a part that runs in a
// process of its own (PartFork.h): that process cannot know what the parts
// before it have shown, so the submission's bound is applied where the
// parts are put back in order.
class TableMarks {
 public:
  TableMarks() = default;
  TableMarks(const TableMarks&) = delete;
  TableMarks& operator=(const TableMarks&) = delete;
  virtual ~TableMarks() = default;
  virtual void tableBegins(bool standardError) = 0;
  virtual void tableEnds() = 0;
};

// One of the host's output streams, shown as the table's words (escaped,
// and on standard output its verdict-like lines marked) up to the grader's
// bound. Past the bound nothing more is taken: the stream is closed, and the
// part is to end. Past the submission's bound what is taken is counted and
// not shown.
struct Relay {
  sys::Fd fd;
  // Where the bytes go: the stream's buffer as it was when the part began,
  // so that the table's words are shown even once the suite's are not.
  std::streambuf* to = nullptr;
  // Whether the report stands at a line's start, for the marker; none for
  // standard error, which is no part of the report.
  const LineTracker* lines = nullptr;
  // What all the submission's parts have shown of this stream.
  std::size_t* submissionShown = nullptr;
  // Set: the submission's bound is applied elsewhere, on the bytes marked.
  TableMarks* marks = nullptr;
  std::size_t taken = 0;
  std::size_t leftOut = 0;  // past the submission's bound
  bool overflowed = false;
  // For a stream whose text the grader reads itself, or keeps for the JSON.
  shown::Shown copy;
  bool keepCopy = false;
  shown::OutputDoor door;

  // Reads what the stream holds now; the number of bytes read, -1 at its
  // end.
  long pull() {
    if (!fd) {
      return -1;
    }
    std::string bytes;
    const long n = sys::readAvailable(fd.get(), bytes, kPartOutputLimit);
    if (!bytes.empty()) {
      show(lines != nullptr ? door.pass(bytes, lines->atLineStart())
                            : door.passUnmarked(bytes));
    }
    if (n < 0) {
      close();
    }
    return n;
  }

  // Shows the start of a line held back: before a prompt's read, or before
  // the suite writes.
  void flush() {
    if (lines != nullptr) {
      show(door.flush());
    }
  }

  // At the part's end: what is left of the stream.
  void finish() {
    show(lines != nullptr ? door.finish(lines->atLineStart())
                          : door.finishUnmarked());
  }

  void close() { fd.reset(); }

 private:
  void show(const shown::Shown& shown) {
    if (shown.empty() || overflowed) {
      return;
    }
    const std::string& text = shown.text();
    const std::size_t now = std::min(kPartOutputLimit - taken, text.size());
    const std::size_t visible =
        marks != nullptr
            ? now
            : std::min(now, kSubmissionOutputLimit - *submissionShown);
    if (visible > 0) {
      if (marks != nullptr) {
        marks->tableBegins(lines == nullptr);
      }
      to->sputn(text.data(), static_cast<std::streamsize>(visible));
      if (marks != nullptr) {
        marks->tableEnds();
      }
      to->pubsync();
      *submissionShown += visible;
    }
    leftOut += now - visible;
    if (keepCopy) {
      copy += shown.prefix(now);
    }
    taken += now;
    if (now < text.size()) {
      overflowed = true;
      close();
    }
  }
};

#endif  // SYMTAB_OUTPUTRELAY_H
