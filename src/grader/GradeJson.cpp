/*
 * Records a grading report while it is being printed and turns it into a JSON document.
 * ReportRecorder slips itself under an output stream, passing everything on and keeping a copy.
 * JsonLog cuts that copy into parts: begins() marks where a part starts, and testDone, scoreDone
 * or reportDone files the text written since. document() then assembles the result, with
 * jsonString making arbitrary output bytes valid JSON text.
 */
#include "GradeJson.h"

#include <charconv>
#include <cstdio>
#include <ostream>

#include "IsolatedRunner.h"

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8SequenceLength(std::string_view s) {
  // Reads through unsigned char, since a plain char may be signed and bytes from 0x80 up would
  // compare as negative. `s` must not be empty: the first byte is read unchecked.
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(s[i]);
  };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the second byte's range, per lead byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The size is tested first, so a sequence cut off by the end of the text is refused before its
  // missing bytes are read.
  if (s.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// to_chars gives the shortest digits that read back as the same double and ignores the locale, so
// the decimal point is never a comma. It writes no terminator, hence the string is built from two
// pointers.
std::string number(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return {buffer, result.ptr};
}

// With 14 tests each is worth 90 / 14, about 6.43 points; together with the award that makes 100.
constexpr double kTestPoints = 90.0 / grading::kTests;
constexpr double kAwardPoints = 10.0;

}  // namespace

std::string jsonString(std::string_view bytes) {
  std::string quoted = "\"";
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(bytes.substr(i));
      // Only one byte is skipped, so reading resumes at the very next one: the bytes E0 80 give
      // two replacement characters, and a valid character after a broken one survives.
      if (length == 0) {
        quoted += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
        ++i;
      } else {
        quoted.append(bytes.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\r':
        quoted += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          quoted += escape;
        } else {
          quoted += static_cast<char>(c);
        }
    }
    ++i;
  }
  quoted += '"';
  return quoted;
}

// rdbuf(this) installs the recorder and returns the buffer it replaces, which is kept for
// forwarding.
ReportRecorder::ReportRecorder(std::ostream& _stream)
    : stream(_stream), original(_stream.rdbuf(this)) {}

// Puts the old buffer back, so the stream must outlive the recorder, and recorders stacked on one
// stream must go in reverse order.
ReportRecorder::~ReportRecorder() { stream.rdbuf(original); }

// Receives single characters. An eof argument carries none, so nothing is recorded and a value
// other than eof reports success.
ReportRecorder::int_type ReportRecorder::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  recorded += traits_type::to_char_type(c);
  return original->sputc(traits_type::to_char_type(c));
}

std::streamsize ReportRecorder::xsputn(const char* s, std::streamsize n) {
  recorded.append(s, static_cast<std::size_t>(n));
  return original->sputn(s, n);
}

int ReportRecorder::sync() { return original->pubsync(); }

JsonLog::JsonLog(const ReportRecorder& _recorder, const IsolatedRunner* _runner)
    : recorder(_recorder), runner(_runner) {}

// Must be called before each part; the methods that file a part do not move the mark, so the next
// one would repeat its text.
void JsonLog::begins() { start = recorder.text().size(); }

std::string JsonLog::sinceStart() const {
  const std::string& text = recorder.text();
  // Blank lines that set a part off from the one before are dropped. A part of nothing but
  // newlines, or with no text, gives an empty string.
  const std::size_t first = text.find_first_not_of('\n', start);
  return first == std::string::npos ? std::string() : text.substr(first);
}

// Asks about the part run last, so a part has to be filed before the next one runs. Without a
// runner the answer is no.
bool JsonLog::partLeaked() const {
  return runner != nullptr && runner->lastPartLeaked();
}

void JsonLog::testDone(int number, const char* title, bool passed) {
  // The title follows the number directly and must bring its own separator. Padding at its end is
  // cut off; the search cannot fail, as "Test #" is always there.
  std::string name = "Test #" + std::to_string(number) + title;
  name.erase(name.find_last_not_of(' ') + 1);
  entries.push_back({std::move(name), passed ? kTestPoints : 0.0, kTestPoints,
                     passed, partLeaked(), sinceStart()});
}

void JsonLog::scoreDone(int points, bool linksSound) {
  // The total is taken as given, not added up from the entries.
  score = points;
  entries.push_back({"Double-linked list (next and prev)",
                     linksSound ? kAwardPoints : 0.0, kAwardPoints, linksSound,
                     false, sinceStart()});
}

void JsonLog::reportDone() {
  closingReport = sinceStart();
  closingReportLeaked = partLeaked();
}

std::string JsonLog::document() const {
  constexpr const char* kLeakNote =
      "(LeakSanitizer found memory that this part never freed; its report is "
      "on standard error. Leaks cost no points.)\n";
  std::string json =
      "{\n  \"score\": " + std::to_string(score) + ",\n  \"output\": " +
      jsonString(closingReport + (closingReportLeaked ? kLeakNote : "")) +
      ",\n  \"tests\": [";
  // Changes after the first entry, so commas stand only between entries and an empty list is still
  // valid JSON.
  const char* separator = "\n";
  for (const Entry& e : entries) {
    json += separator;
    separator = ",\n";
    json += "    {\"name\": " + jsonString(e.name) +
            ", \"score\": " + number(e.score) +
            ", \"max_score\": " + number(e.maxScore) + ", \"status\": \"" +
            (e.passed ? "passed" : "failed") + "\", \"output\": " +
            jsonString(e.output + (e.leaked ? kLeakNote : ""));
    if (e.leaked) {
      json += ", \"extra_data\": {\"leaked\": true}";
    }
    json += "}";
  }
  json += "\n  ]\n}\n";
  return json;
}
