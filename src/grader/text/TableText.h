// The table's words as the grader shows them: control bytes escaped, and a
// line that reads as one of the grader's verdicts marked as the table's.
#ifndef SYMTAB_TABLETEXT_H
#define SYMTAB_TABLETEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tabletext {

// A table's bytes as text that cannot drive a terminal: each control byte
// but line feed and tab, a carriage return that no line feed follows, and
// the C1 controls as UTF-8 writes them become \xNN (\r for the carriage
// return). A byte that only the next one decides is held until it comes.
class ControlEscaper {
 public:
  std::string escape(const std::string& bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (const char c : bytes) {
      if (holding) {
        holding = false;
        if (isC1Second(held, c)) {
          shown += escaped(held);
          shown += escaped(c);
          continue;
        }
        shown +=
            held == '\r' && c != '\n' ? escaped(held) : std::string(1, held);
      }
      if (c == '\r' || c == kC1First) {
        held = c;
        holding = true;
      } else if (isControl(c)) {
        shown += escaped(c);
      } else {
        shown += c;
      }
    }
    return shown;
  }

  // At the stream's end: the held byte, as it stands alone.
  std::string finish() {
    if (!holding) {
      return {};
    }
    holding = false;
    return held == '\r' ? escaped(held) : std::string(1, held);
  }

 private:
  static constexpr char kC1First = '\xc2';

  static bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f;
  }
  static bool isC1Second(char first, char c) {
    const auto byte = static_cast<unsigned char>(c);
    return first == kC1First && byte >= 0x80 && byte <= 0x9f;
  }
  static std::string escaped(char c) {
    if (c == '\r') {
      return "\\r";
    }
    static const char kDigits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    return {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
  }

  char held = 0;
  bool holding = false;
};

// What the grader's own verdict lines begin with, after their blanks: the
// pass and fail lines, the running totals, the summary, the award and the
// score, and the tests' headers.
inline constexpr const char* kVerdictStarts[] = {"Passed Test",
                                                 "Failed Test",
                                                 "FAILED Test",
                                                 "Total passed so far",
                                                 "Total so far",
                                                 "Summary:",
                                                 "**** Your preliminary score",
                                                 "Test #"};
// Begins a line of the table's that reads as one of the grader's: no line
// of the grader's begins so.
inline constexpr const char* kTableMark = "[table] ";
// Blanks that a line may begin with before it counts as the table's own.
inline constexpr std::size_t kMostBlanks = 256;

// Marks the lines of the table's output that read as the grader's verdict
// lines, so the report's verdicts are only ever the grader's. The start of a
// line that may still become one is held until it is told apart.
class VerdictMarker {
 public:
  // `lineStart`: whether the report stands at a line's start, for text that
  // does not go on a held line.
  std::string feed(const std::string& text, bool lineStart) {
    if (!deciding) {
      deciding = lineStart;
    }
    std::string shown;
    for (const char c : text) {
      if (!deciding) {
        shown += c;
        deciding = c == '\n';
        continue;
      }
      held += c;
      const Kind kind = classify(held);
      if (kind != Kind::kUndecided) {
        shown += (kind == Kind::kVerdict ? kTableMark : "") + held;
        held.clear();
        deciding = c == '\n';
      }
    }
    return shown;
  }

  // Before anything else is written: a held start of a line is shown now,
  // and marked, since the rest of its line may make it a verdict.
  std::string flush() {
    if (held.empty()) {
      return {};
    }
    std::string shown = kTableMark + held;
    held.clear();
    deciding = false;
    return shown;
  }

 private:
  enum class Kind { kUndecided, kVerdict, kTablesOwn };

  static Kind classify(const std::string& line) {
    const bool ended = line.back() == '\n';
    const std::size_t start = line.find_first_not_of(" \t");
    // No line of the table's needs a margin of more than kMostBlanks, and
    // holding it no further keeps the held start bounded.
    if (start == std::string::npos) {
      if (ended) {
        return Kind::kTablesOwn;
      }
      return line.size() > kMostBlanks ? Kind::kVerdict : Kind::kUndecided;
    }
    if (start > kMostBlanks) {
      return Kind::kVerdict;
    }
    const std::string_view words(line.data() + start, line.size() - start);
    bool undecided = false;
    for (const std::string_view verdict : kVerdictStarts) {
      if (words.substr(0, verdict.size()) == verdict) {
        return Kind::kVerdict;
      }
      undecided =
          undecided || (!ended && verdict.substr(0, words.size()) == words);
    }
    return undecided ? Kind::kUndecided : Kind::kTablesOwn;
  }

  std::string held;
  bool deciding = false;
};

}  // namespace tabletext

#endif  // SYMTAB_TABLETEXT_H
