#include "class/Names.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

namespace {

bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A character some common file system refuses in a name.
bool isRefused(char c) {
  return c == '/' || isControl(c) ||
         std::string_view("\"<>:|?*\\").find(c) != std::string_view::npos;
}

// Whether the name, up to its first '.', is a device's on Windows (CON,
// NUL, COM1, LPT9, ...), which no file there may be named, in any case and
// with any extension.
bool isDeviceName(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') {
    stem.pop_back();
  }
  std::transform(stem.begin(), stem.end(), stem.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
    return true;
  }
  return stem.size() == 4 &&
         (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// The name as a file system that ignores case compares it: two names of
// one folding are one folder there.
std::string folded(const std::string& name) {
  std::string text;
  icu::UnicodeString::fromUTF8(name).foldCase().toUTF8String(text);
  return text;
}

}  // namespace

std::string baseName(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is kept.
  std::string base = path.substr(path.rfind('/') + 1);
  if (base.empty() || base == "." || base == "..") {
    // Only here is the folder resolved: "." has no name of its own.
    std::error_code error;
    const std::filesystem::path real =
        std::filesystem::canonical(std::filesystem::absolute(folder), error);
    base = error ? std::string() : real.filename().string();
  }
  return base.empty() ? "submission" : base;
}

std::string safeName(std::string name) {
  for (char& c : name) {
    if (isRefused(c)) {
      c = '_';
    }
  }
  if (isDeviceName(name)) {
    name.insert(0, "_");
  }
  if (name.size() > kNameLimit) {
    std::size_t cut = kNameLimit;
    while (cut > 0 && isContinuationByte(name[cut])) {
      --cut;
    }
    name.resize(cut);
  }
  if (!name.empty() &&
      std::string_view(".-=+@").find(name[0]) != std::string_view::npos) {
    name[0] = '_';
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    name.back() = '_';
  }
  return name;
}

std::vector<std::string> submissionNames(
    const std::vector<std::string>& folders) {
  std::vector<std::string> names;
  // The gradebook's and the page's own names are no submission's; names are
  // told apart as a file system that ignores case tells them.
  std::set<std::string> taken = {folded(kGradebookName), folded(kPageName)};
  for (const std::string& folder : folders) {
    const std::string base = safeName(baseName(folder));
    std::string name = base;
    for (int n = 2; taken.count(folded(name)) != 0; ++n) {
      name = base + "-" + std::to_string(n);
    }
    taken.insert(folded(name));
    names.push_back(name);
  }
  return names;
}
