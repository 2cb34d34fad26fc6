/*
 * Derives a results folder name from each submission's path: baseName() takes the last part,
 * safeName() cleans it, and submissionNames() adds a number where the result is already taken.
 * Names depend on the order of the folders, since the first to claim one keeps it.
 */
#include "class/Names.h"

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
    if (c == '/' || isControl(c)) {
      c = '_';
    }
  }
  if (name.size() > kNameLimit) {
    // Steps back to the first byte of a split character: a two-byte one at 199 and 200 moves the
    // cut to 199.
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
  return name;
}

std::vector<std::string> submissionNames(
    const std::vector<std::string>& folders) {
  std::vector<std::string> names;
  // The gradebook's own name is no submission's.
  std::set<std::string> taken = {"gradebook.csv"};
  for (const std::string& folder : folders) {
    const std::string base = safeName(baseName(folder));
    std::string name = base;
    // Each candidate is checked too: "a", "a", "a-2" give "a", "a-2", "a-2-2".
    for (int n = 2; taken.count(name) != 0; ++n) {
      name = base + "-" + std::to_string(n);
    }
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}
