#include "build/TableFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "build/Files.h"
#include "sys/Fd.h"

namespace hostbuild {

namespace {

constexpr const char* kTableFiles[] = {"SymbolTable.h", "SymbolTable.cpp"};

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool holdsTableFile(const std::string& dir) {
  return std::any_of(
      std::begin(kTableFiles), std::end(kTableFiles),
      [&dir](const char* name) { return exists(joinPath(dir, name)); });
}

// The names in `dir` but "." and ".."; false when it cannot be read.
bool entries(const std::string& dir, std::vector<std::string>& names) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()),
                                                    ::closedir);
  if (!listing) {
    return false;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return true;
}

// A hidden folder (an editor's or a version control's) holds no submission,
// whatever copies it keeps. (The __MACOSX folder a Mac adds to a zip holds
// "._SymbolTable.h", never a table file's own name.)
bool isHidden(const std::string& name) {
  return name.empty() || name[0] == '.';
}

// The folders of `dir` (links not followed) that hold a table file.
std::vector<std::string> tableSubfolders(
    const std::string& dir, const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const std::string& name : names) {
    struct stat info {};
    const std::string path = joinPath(dir, name);
    if (!isHidden(name) && ::lstat(path.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode) && holdsTableFile(path)) {
      found.push_back(name);
    }
  }
  return found;
}

// The start of a file, enough for every signature below.
std::string fileStart(const std::string& path) {
  const sys::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  std::array<char, 512> bytes{};
  const ssize_t got =
      file ? ::read(file.get(), bytes.data(), bytes.size()) : -1;
  return got > 0 ? std::string(bytes.data(), static_cast<std::size_t>(got))
                 : std::string();
}

bool startsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// What a file given as a submission is, by its first bytes: an archive of a
// kind a person can name, to be unpacked first, or a plain file.
std::string fileKind(const std::string& path) {
  const std::string start = fileStart(path);
  struct Signature {
    std::string_view bytes;
    std::size_t at;
    const char* kind;
  };
  static constexpr Signature kSignatures[] = {
      {"PK\x03\x04", 0, "a zip archive"},
      {"PK\x05\x06", 0, "a zip archive"},
      {"\x1f\x8b", 0, "a gzip-compressed file (a .tar.gz?)"},
      {"BZh", 0, "a bzip2-compressed file"},
      {"\xfd"
       "7zXZ",
       0, "an xz-compressed file"},
      {"7z\xbc\xaf\x27\x1c", 0, "a 7-Zip archive"},
      {"Rar!", 0, "a RAR archive"},
      {"ustar", 257, "a tar archive"},
  };
  for (const Signature& s : kSignatures) {
    if (start.size() >= s.at && startsWith(start.substr(s.at), s.bytes)) {
      return std::string(s.kind) + ": unpack it first";
    }
  }
  const std::string base = path.substr(path.rfind('/') + 1);
  if (base == kTableFiles[0] || base == kTableFiles[1]) {
    return "a file, not a folder: give the folder that holds it";
  }
  return "a file, not a folder";
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return text;
}

// The extensions of `wanted`'s kind, header or source.
bool ofItsKind(const std::string& extension, const std::string& wanted) {
  static constexpr std::string_view kHeaders[] = {".h", ".hpp", ".hh", ".hxx",
                                                  ".h++"};
  static constexpr std::string_view kSources[] = {".cpp", ".cc", ".cxx", ".c++",
                                                  ".c"};
  const auto& family = endsWith(wanted, ".h") ? kHeaders : kSources;
  return std::find(std::begin(family), std::end(family), lower(extension)) !=
         std::end(family);
}

// Whether `name` is a file of `wanted`'s kind whose stem is the table's,
// in any case or a typo or two away.
bool nearStem(const std::string& name, const std::string& wanted) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && ofItsKind(name.substr(dot), wanted) &&
         editDistance(lower(name.substr(0, dot)), "symboltable") <= 2;
}

}  // namespace

sys::Expected<std::string> tableFolder(const std::string& given) {
  const std::string shown = displayPath(given);
  struct stat info {};
  if (::stat(given.c_str(), &info) != 0) {
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) {
      return sys::fail("no such folder: " + shown, code);
    }
    return sys::fail("cannot read " + shown + ": " + std::strerror(code), code);
  }
  if (S_ISREG(info.st_mode)) {
    return sys::fail(shown + " is " + fileKind(given));
  }
  if (!S_ISDIR(info.st_mode)) {
    return sys::fail(shown + " is not a folder");
  }
  if (holdsTableFile(given)) {
    return given;
  }
  std::vector<std::string> names;
  if (!entries(given, names)) {
    const int code = errno;
    return sys::fail(
        "cannot read the folder " + shown + ": " + std::strerror(code), code);
  }
  const std::vector<std::string> inner = tableSubfolders(given, names);
  if (inner.size() == 1) {
    return joinPath(given, inner[0]);
  }
  if (inner.size() > 1) {
    std::string stem = shown;
    while (stem.size() > 1 && stem.back() == '/') {
      stem.pop_back();
    }
    return sys::fail(shown + " holds " + std::to_string(inner.size()) +
                     " folders that look like submissions: did you mean " +
                     stem + "/*/?");
  }
  // No table here at all: the build says which file is missing, and what
  // near it the folder holds.
  return given;
}

std::vector<std::string> nearNames(const std::string& dir,
                                   const std::string& wanted) {
  std::vector<std::string> names;
  std::vector<std::string> near;
  if (!entries(dir, names)) {
    return near;
  }
  const std::string folded = lower(wanted);
  for (const std::string& name : names) {
    if (name != wanted && (lower(name) == folded || nearStem(name, wanted))) {
      near.push_back(name);
    }
  }
  return near;
}

std::size_t editDistance(const std::string& a, const std::string& b) {
  // Rows i-2, i-1 and i of the distances between a's and b's prefixes.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> last(b.size() + 1);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    last[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    before.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

}  // namespace hostbuild
