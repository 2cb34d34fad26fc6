#include "run/SanitizerReport.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// "SymbolTable.cpp:63" of a sanitizer's "/any folder/SymbolTable.cpp:63:5":
// the source file's own name, whatever the folders' names hold, and its
// line; empty when `text` names no C++ source.
std::string sourcePlace(const std::string& text) {
  // The extension that ends last wins, so one inside a folder's name does not count:
  // "/x.cpp:1/Node.h:12:5" gives "Node.h:12".
  std::size_t extensionEnd = std::string::npos;
  for (const char* extension : {".cpp:", ".cc:", ".cxx:", ".hpp:", ".h:"}) {
    const std::size_t at = text.rfind(extension);
    if (at != std::string::npos &&
        (extensionEnd == std::string::npos ||
         at + std::strlen(extension) > extensionEnd)) {
      extensionEnd = at + std::strlen(extension);
    }
  }
  if (extensionEnd == std::string::npos) {
    return {};
  }
  std::size_t lineEnd = extensionEnd;
  while (lineEnd < text.size() && text[lineEnd] >= '0' &&
         text[lineEnd] <= '9') {
    ++lineEnd;
  }
  const std::size_t slash = text.rfind('/', extensionEnd);
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return text.substr(nameStart, lineEnd - nameStart);
}

// The function of a frame, "SymbolTable::deleteKey" of
// "SymbolTable::deleteKey(std::__cxx11::basic_string<...> const&) /path":
// up to its parameters, which the table's own words leave out.
std::string frameFunction(const std::string& frame) {
  // Spaces and parentheses inside template arguments do not end the name: "std::map<int,
  // int>::at(int const&)" gives "std::map<int, int>::at". The depth test on '>' keeps operator>
  // and operator-> from taking the count below zero.
  int depth = 0;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const char c = frame[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (depth == 0 && (c == ' ' || c == '(')) {
      // The first pair of parentheses belongs to the name in "Hash::operator()(int)", which gives
      // "Hash::operator()". Testing i first keeps i - 8 from wrapping around.
      if (c == '(' && frame.compare(i, 3, "()(") == 0 && i >= 8 &&
          frame.compare(i - 8, 8, "operator") == 0) {
        return frame.substr(0, i + 2);
      }
      return frame.substr(0, i);
    }
  }
  return frame;
}

// "ERROR: AddressSanitizer: SEGV" of "... SEGV on unknown address 0x0008
// (pc 0x55c5 bp 0x7ffe sp 0x7ffe T0)": the kind of error alone, since the
// addresses after it move from run to run and the report must not.
std::string withoutAddresses(const std::string& finding) {
  std::size_t cut = std::string::npos;
  for (const char* addresses :
       {" on address ", " on unknown address ", " at pc ", " (pc "}) {
    cut = std::min(cut, finding.find(addresses));
  }
  return finding.substr(0, cut);
}

// A frame of the host's own code, of the system's, or of a library built
// elsewhere (the C library's "../sysdeps/...", the sanitizer's
// "../../../../src/libsanitizer/..."): the table's sources are named by
// their absolute paths.
bool notTheTables(const std::string& frame) {
  for (const char* other :
       {"TableHost.cpp", "HostMain.cpp", "HostServe.cpp", "ChainReader.h",
        "ChainLayout.h", "ChainFollow.h", "/usr/", "libsanitizer", " ../"}) {
    if (frame.find(other) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

shown::Shown sanitizerFinding(const std::string& errors) {
  std::istringstream lines(errors);
  std::string line;
  std::string finding;
  std::string frame;
  while (std::getline(lines, line)) {
    if (finding.empty()) {
      const std::size_t asan = line.find("ERROR: AddressSanitizer: ");
      const std::size_t ubsan = line.find(": runtime error: ");
      if (asan != std::string::npos) {
        finding = withoutAddresses(line.substr(asan));
      } else if (ubsan != std::string::npos &&
                 line.find("LeakSanitizer") == std::string::npos) {
        const std::string place = sourcePlace(line.substr(0, ubsan + 1));
        finding = "UndefinedBehaviorSanitizer: " + line.substr(ubsan + 2) +
                  (place.empty() ? "" : " at " + place);
        break;
      }
      continue;
    }
    // "    #1 0x5555 in SymbolTable::deleteKey(...) /path/SymbolTable.cpp:12"
    const std::size_t in = line.find(" in ");
    if (line.find('#') != std::string::npos && in != std::string::npos &&
        !notTheTables(line)) {
      const std::string where = line.substr(in + 4);
      const std::string place = sourcePlace(where);
      if (!place.empty()) {
        frame = frameFunction(where) + " at " + place;
        break;
      }
    }
  }
  if (finding.empty()) {
    return {};
  }
  return shown::asLine("   " + finding + (frame.empty() ? "" : " in " + frame));
}

bool sanitizerFoundLeaks(const std::string& errors) {
  // A leak report does not match the error prefix that sanitizerFinding() looks for, so leaks
  // alone give an empty finding there and show only here.
  return errors.find("ERROR: LeakSanitizer: detected memory leaks") !=
         std::string::npos;
}

bool sanitizerRanOutOfMemory(const std::string& errors) {
  // Some of these reports may also yield a finding from sanitizerFinding(), so an empty finding is
  // no test for running out of memory.
  for (const char* report : {"AddressSanitizer: hard rss limit exhausted",
                             "AddressSanitizer: allocator is out of memory",
                             "AddressSanitizer: out of memory",
                             "AddressSanitizer: requested allocation size",
                             "AddressSanitizer: allocation-size-too-big"}) {
    if (errors.find(report) != std::string::npos) {
      return true;
    }
  }
  return false;
}
