// The one door between what a submission wrote and the places the grader
// writes to: the terminal, report.txt, build.txt, stderr.txt, the JSON, the
// gradebook, the class page. A `Shown` holds text that has been through the
// door: no control byte raw, and in output, a line that reads as one of the
// grader's verdicts marked as the table's. Only the door makes one, so a
// sink that takes a `Shown` cannot be handed a submission's bytes by a new
// code path. The page takes an `Html`, which only shown text, the page's
// own markup and a link's escaped path become.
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

class Html;
Html asHtml(const Shown& shown);
Html linkPath(const std::string& name, const std::string& file);
template <std::size_t N>
Html markup(const char (&literal)[N]);

// Text for an HTML page. What came through the door has each of & < > " '
// as a character reference, so that in an element's content or in an
// attribute's value in double quotes it is text alone: it can open no tag
// or comment and end no element or attribute, and in the page's one script
// and style, which hold none of it, it cannot reach. Markup comes only from
// a literal of the grader's own source.
class Html {
 public:
  Html() = default;

  const std::string& text() const { return bytes; }

  Html& operator+=(const Html& more) {
    bytes += more.bytes;
    return *this;
  }
  friend Html operator+(Html left, const Html& right) {
    left += right;
    return left;
  }

 private:
  explicit Html(std::string _bytes) : bytes(std::move(_bytes)) {}

  friend Html asHtml(const Shown& shown);
  friend Html linkPath(const std::string& name, const std::string& file);
  template <std::size_t N>
  friend Html markup(const char (&literal)[N]);

  std::string bytes;
};

inline Html asHtml(const Shown& shown) {
  std::string html;
  html.reserve(shown.size());
  for (const char c : shown.text()) {
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      case '\'':
        html += "&#39;";
        break;
      default:
        html += c;
    }
  }
  return Html(html);
}

// Words from outside, or of the grader's own, as text on the page: through
// the door as a line of its own, then escaped for HTML.
inline Html htmlLine(const std::string& bytes) { return asHtml(asLine(bytes)); }

// The page's own markup: a literal, never a string made at run time.
template <std::size_t N>
Html markup(const char (&literal)[N]) {
  return Html(std::string(literal, N - 1));
}

// The relative link "NAME/FILE" to a file in a folder beside the page: each
// byte of `name` but a letter, a digit and "-._~" percent-encoded (RFC
// 3986), so that no name can leave the path, start a query or a fragment,
// or end the attribute; `file` is the grader's own file name. Empty when
// `name` is no folder's name of its own ("", "." or "..", or one with a
// '/'), as no link can then name the file.
inline Html linkPath(const std::string& name, const std::string& file) {
  if (name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos) {
    return {};
  }
  static const char kDigits[] = "0123456789ABCDEF";
  std::string path;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') ||
                       (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || c == '-' || c == '.' ||
                       c == '_' || c == '~';
    if (plain) {
      path += c;
    } else {
      path += {'%', kDigits[byte >> 4], kDigits[byte & 15]};
    }
  }
  return Html(path + "/" + asHtml(asLine(file)).text());
}

}  // namespace shown

#endif  // SYMTAB_SHOWN_H
