// What both of the page's bindings (PageBinding.cpp for symtab's own table,
// TableBinding.cpp for a student's) need to run the console's and the
// suite's code, which talk on std::cout and std::cin, inside a page that
// has neither: guards that lend the two streams to strings, and the
// console's way of splitting a command line into words.
#ifndef SYMTAB_WEB_STREAMGUARDS_H
#define SYMTAB_WEB_STREAMGUARDS_H

#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace page {

// Sends std::cout into a string for the guard's lifetime.
class CaptureCout {
 public:
  CaptureCout() : saved(std::cout.rdbuf(text.rdbuf())) {}
  ~CaptureCout() { std::cout.rdbuf(saved); }
  CaptureCout(const CaptureCout&) = delete;
  CaptureCout& operator=(const CaptureCout&) = delete;

  std::string str() const { return text.str(); }

 private:
  std::ostringstream text;
  std::streambuf* saved;
};

// Gives std::cin `answers` to read for the guard's lifetime: the grading
// suite's finishing prompt and the link check's pause after a broken chain
// read from it, and a page has no keyboard on standard input.
class FeedCin {
 public:
  explicit FeedCin(const char* answers)
      : text(answers), saved(std::cin.rdbuf(text.rdbuf())) {}
  ~FeedCin() {
    std::cin.rdbuf(saved);
    std::cin.clear();
  }
  FeedCin(const FeedCin&) = delete;
  FeedCin& operator=(const FeedCin&) = delete;

 private:
  std::istringstream text;
  std::streambuf* saved;
};

// A command's words split as `std::cin >> word` splits them: on the
// whitespace of the classic locale, which is the console's.
inline std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace page

#endif  // SYMTAB_WEB_STREAMGUARDS_H
