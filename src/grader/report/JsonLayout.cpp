/*
 * Turns a JSON document into text in one pass, appending to a single string. The top level decides
 * the line breaks, and a recursive helper writes each value below it on one line. Keys and string
 * values both go through the same quoting, which checks bytes from 0x80 up as UTF-8 and so never
 * fails on malformed input. Floating-point numbers are printed with a fixed number of decimals
 * that depends on the key they stand under.
 */
#include "report/JsonLayout.h"

#include <cstdio>
#include <string>

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(s[i]);
  };
  // Reads the first byte unchecked, so `s` must not be empty; jsonString calls this only while
  // bytes remain.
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
  // The size is tested first, so a sequence cut off by the end of the text is rejected before
  // byte(1) is read.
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

}  // namespace

std::string jsonString(std::string_view bytes) {
  std::string quoted = "\"";
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(bytes.substr(i));
      if (length == 0) {
        quoted += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
        // Skips only the lead byte, so the bytes after it are examined afresh: E2 82 41 gives two
        // replacement characters, then "A".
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

namespace {

// A fraction's decimals: points to the hundredth, as platforms show them;
// seconds to the millisecond.
int decimalsOf(const std::string& key) {
  return key == "score" || key == "max_score" ? 2 : 3;
}

// Appends `value` to `text` without line breaks. `decimals` matters only when `value` is itself a
// floating-point number: 0.5 under "max_score" gives 0.50, while elements of an array get the
// default three, 0.500.
void layoutInline(const nlohmann::ordered_json& value, std::string& text,
                  int decimals = 3) {
  if (value.is_object()) {
    text += '{';
    const char* separator = "";
    for (const auto& [key, member] : value.items()) {
      text += separator + jsonString(key) + ": ";
      layoutInline(member, text, decimalsOf(key));
      separator = ", ";
    }
    text += '}';
  } else if (value.is_array()) {
    text += '[';
    const char* separator = "";
    for (const auto& element : value) {
      text += separator;
      layoutInline(element, text);
      separator = ", ";
    }
    text += ']';
  } else if (value.is_string()) {
    text += jsonString(value.get_ref<const std::string&>());
  } else if (value.is_number_float()) {
    char number[32];
    std::snprintf(number, sizeof number, "%.*f", decimals, value.get<double>());
    text += number;
  } else {
    // Integers, booleans and null, which need neither quoting nor rounding.
    text += value.dump();
  }
}

}  // namespace

std::string layoutDocument(const nlohmann::ordered_json& document) {
  std::string text = "{";
  const char* separator = "\n";
  for (const auto& [key, member] : document.items()) {
    text += separator;
    separator = ",\n";
    text += "  " + jsonString(key) + ": ";
    if (key != "tests") {
      layoutInline(member, text);
      continue;
    }
    text += '[';
    const char* entrySeparator = "\n";
    for (const auto& entry : member) {
      text += entrySeparator;
      entrySeparator = ",\n";
      text += "    ";
      layoutInline(entry, text);
    }
    // With no entries the loop adds nothing, and the brackets still close on a line of their own.
    text += "\n  ]";
  }
  return text + "\n}\n";
}
