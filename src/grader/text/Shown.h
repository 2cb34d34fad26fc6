// The one door between what a submission wrote and the places the grader
// writes to: the terminal, report.txt, build.txt, stderr.txt, the JSON, the
// gradebook. A `Shown` holds text that has been through the door: no
// control byte raw, and in output, a line that reads as one of the grader's
// verdicts marked as the table's. Only the door makes one, so a sink that
// takes a `Shown` cannot be handed a submission's bytes by a new code path.
//
// The folder depends on nothing but the standard library: every layer of the
// grader may use it, so each layer's sinks can take the one type.
#ifndef SYMTAB_SHOWN_H
#define SYMTAB_SHOWN_H

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>

#include "text/TableText.h"

namespace shown {

class Shown;
class OutputDoor;
Shown asLine(const std::string& bytes);
Shown asOutput(const std::string& bytes);
Shown carried(std::string bytes);

// Text that has been through the door. It joins other shown text, and
// yields its bytes to a sink; it is never made from a string but by the
// door's functions below.
class Shown {
 public:
  Shown() = default;

  const std::string& text() const { return bytes; }
  bool empty() const { return bytes.empty(); }
  std::size_t size() const { return bytes.size(); }

  // The first `n` bytes, for a bound: an escape cut short is still no
  // control byte.
  Shown prefix(std::size_t n) const { return Shown(bytes.substr(0, n)); }
  // Without the blanks that indent it in the report.
  Shown withoutIndent() const {
    const std::size_t start = bytes.find_first_not_of(' ');
    return Shown(start == std::string::npos ? std::string()
                                            : bytes.substr(start));
  }

  Shown& operator+=(const Shown& more) {
    bytes += more.bytes;
    return *this;
  }
  friend Shown operator+(Shown left, const Shown& right) {
    left += right;
    return left;
  }
  friend std::ostream& operator<<(std::ostream& out, const Shown& shown) {
    return out << shown.bytes;
  }

 private:
  explicit Shown(std::string _bytes) : bytes(std::move(_bytes)) {}

  friend class OutputDoor;
  friend Shown asLine(const std::string& bytes);
  friend Shown asOutput(const std::string& bytes);
  friend Shown carried(std::string bytes);

  std::string bytes;
};

// A submission's stream of output as it comes, piece by piece: each control
// byte escaped (tabletext::ControlEscaper's rules), and for a sink in lines
// that the grader's verdicts share (the report), each line that reads as
// one of them marked (tabletext::VerdictMarker's). A byte or a line's start
// that the next piece decides is held until it comes.
class OutputDoor {
 public:
  // `lineStart`: whether the report stands at a line's start, for text that
  // does not go on a held line.
  Shown pass(const std::string& bytes, bool lineStart) {
    return Shown(marker.feed(escaper.escape(bytes), lineStart));
  }
  // For a sink that holds no verdict of the grader's (its standard error).
  Shown passUnmarked(const std::string& bytes) {
    return Shown(escaper.escape(bytes));
  }

  // Shows the start of a line held back, marked, since the rest of its
  // line may yet make it a verdict.
  Shown flush() { return Shown(marker.flush()); }

  // At the stream's end: the byte held, then the line held.
  Shown finish(bool lineStart) {
    Shown last(marker.feed(escaper.finish(), lineStart));
    return last + flush();
  }
  Shown finishUnmarked() { return Shown(escaper.finish()); }

 private:
  tabletext::ControlEscaper escaper;
  tabletext::VerdictMarker marker;
};

// A submission's words that the grader puts inside a line of its own: an
// exception's text or type, a folder's name, a sanitizer's finding. Every
// control byte is escaped as in output, and a line feed too (as \n), so
// that the words can begin no line of their own: no verdict can be forged
// within them, and the line stays one line in the JSON and the gradebook.
inline Shown asLine(const std::string& bytes) {
  tabletext::ControlEscaper escaper;
  std::string escaped = escaper.escape(bytes);
  escaped += escaper.finish();
  std::string line;
  line.reserve(escaped.size());
  for (const char c : escaped) {
    line += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return Shown(line);
}

// A submission's whole text at once, in lines: its compiler's messages, or
// output that is not streamed: as OutputDoor::pass from a line's start.
inline Shown asOutput(const std::string& bytes) {
  OutputDoor door;
  Shown shown = door.pass(bytes, true);
  return shown + door.finish(true);
}

// Text another process of this grader had shown, carried here whole over
// its pipe (run/PartFork.h): already through the door, never the table's
// own bytes.
inline Shown carried(std::string bytes) { return Shown(std::move(bytes)); }

}  // namespace shown

#endif  // SYMTAB_SHOWN_H
