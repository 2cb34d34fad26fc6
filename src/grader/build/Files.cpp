/*
 * Handles a build's paths as text and makes and removes its scratch folder. The file tests answer
 * false on an error instead of throwing, and removeTree() drops its errors, so it can be used
 * while cleaning up.
 */
#include "build/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "sys/Io.h"

namespace fs = std::filesystem;

namespace {

// What the build reads whole: the host's sources and a table's header, far
// below this.

}  // namespace

// Rebuilds the path part by part: "./a//b/" in /w gives "/w/a/b". A ".." is kept, because removing
// it with the part before it could name another place when that part is a link.
std::string absolutePath(const std::string& path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    std::error_code failed;
    const fs::path here = fs::current_path(failed);
    whole = (failed ? std::string(".") : here.string()) + "/" + whole;
  }
  std::string out;
  std::size_t start = 0;
  while (start < whole.size()) {
    std::size_t end = whole.find('/', start);
    if (end == std::string::npos) {
      end = whole.size();
    }
    const std::string part = whole.substr(start, end - start);
    if (!part.empty() && part != ".") {
      out += "/" + part;
    }
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

std::string displayPath(std::string_view path) {
  std::string out;
  for (const char c : path) {
    // Unsigned, so that the bytes of UTF-8 letters, negative in a signed char, are not taken for
    // control characters below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

namespace hostbuild {

bool isRegularFile(const std::string& path) {
  std::error_code failed;
  return fs::is_regular_file(path, failed);
}

// remove_all takes a link away itself and never what it points to.
void removeTree(const std::string& path) {
  std::error_code failed;
  fs::remove_all(path, failed);
}

bool isPlainFile(const std::string& path) {
  std::error_code failed;
  return fs::is_regular_file(fs::symlink_status(path, failed));
}

bool endsWith(std::string_view text, std::string_view end) {
  // The size test comes first because the subtraction would wrap for a shorter text and substr
  // would throw.
  return text.size() >= end.size() &&
         text.substr(text.size() - end.size()) == end;
}

ScratchFolder::ScratchFolder(const std::string& parent) {
  std::string pattern =
      parent + "/build-" + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return;
  }
  const std::string made = pattern;
  // mkdir makes one level at a time, so /out has to come before /out/tmp.
  for (const char* sub : {"/tree", "/out", "/out/tmp"}) {
    if (::mkdir((made + sub).c_str(), 0700) != 0) {
      removeTree(made);
      return;
    }
  }
  // Set only once all the folders exist; after a failure it stays empty, which tells the caller
  // and leaves the destructor nothing to remove.
  path = made;
}

ScratchFolder::~ScratchFolder() {
  if (!path.empty()) {
    removeTree(path);
  }
}

}  // namespace hostbuild
