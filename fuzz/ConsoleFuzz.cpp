// Fuzzing of the console's dialogue: the input's first byte picks a bucket
// count from 1 to 16, the rest is fed as standard input, and the whole
// transcript must equal what a model of the commands predicts: the prompts,
// every "g" line, and every listing with exactly M bucket lines, each key
// once, in its own bucket and in the order it arrived.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Console.h"
#include "ConsoleTexts.h"
#include "SymbolTable.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (isBlank(c)) {
      if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    } else {
      word += c;
    }
  }
  if (!word.empty()) {
    words.push_back(word);
  }
  return words;
}

// A sign and decimal digits from the start of the word, saturated to the
// int range; anything else ends the number.
int valueOf(const std::string& word) {
  std::size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
    negative = word[i] == '-';
    ++i;
  }
  long long magnitude = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    magnitude = std::min(magnitude * 10 + (word[i] - '0'), 1LL << 40);
  }
  const long long value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int>::max()) {
    return std::numeric_limits<int>::max();
  }
  if (value < std::numeric_limits<int>::min()) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(value);
}

// The table as the console should hold it: keys in arrival order.
class Model {
 public:
  explicit Model(int _buckets) : buckets(_buckets) {}

  void apply(const std::string& key, const std::string& word,
             std::string& transcript) {
    const auto it = find(key);
    if (word == "d") {
      if (it != entries.end()) {
        entries.erase(it);
      }
    } else if (word == "g") {
      transcript += "The value for key " + key + " = " +
                    std::to_string(it == entries.end() ? -1 : it->second) +
                    "\n";
    } else if (it != entries.end()) {
      it->second = valueOf(word);
    } else {
      entries.emplace_back(key, valueOf(word));
    }
    transcript += listing();
  }

 private:
  std::vector<std::pair<std::string, int>>::iterator find(
      const std::string& key) {
    auto it = entries.begin();
    while (it != entries.end() && it->first != key) {
      ++it;
    }
    return it;
  }

  std::string listing() const {
    SymbolTable hasher(1, false);
    std::vector<std::string> lines(static_cast<std::size_t>(buckets));
    for (const auto& [key, value] : entries) {
      std::string& line =
          lines[static_cast<std::size_t>(hasher.hashFunction(key, buckets))];
      line += (line.empty() ? "" : ", ") + key + ":" + std::to_string(value);
    }
    std::ostringstream out;
    for (int b = 0; b < buckets; ++b) {
      const std::string& line = lines[static_cast<std::size_t>(b)];
      out << "Bucket #" << b << "| " << line << (line.empty() ? "" : ".")
          << "\n";
    }
    out << "Load Factor: "
        << static_cast<double>(static_cast<float>(entries.size()) /
                               static_cast<float>(buckets))
        << "\n\n";
    return out.str();
  }

  int buckets;
  std::vector<std::pair<std::string, int>> entries;
};

std::string expectedTranscript(int buckets, const std::string& commands) {
  const std::vector<std::string> words = wordsOf(commands);
  Model model(buckets);
  std::string transcript = kGreeting + kSizePrompt;
  std::size_t i = 0;
  for (; i + 1 < words.size(); i += 2) {
    transcript += kKeyPrompt + kValuePrompt;
    model.apply(words[i], words[i + 1], transcript);
  }
  transcript += kKeyPrompt;
  if (i < words.size()) {
    transcript += kValuePrompt;  // a key whose value never came
  }
  return transcript + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const int buckets = 1 + data[0] % 16;
  const std::string commands(reinterpret_cast<const char*>(data + 1), size - 1);
  std::istringstream in(std::to_string(buckets) + "\n" + commands);
  std::ostringstream out;
  std::streambuf* const savedIn = std::cin.rdbuf(in.rdbuf());
  std::streambuf* const savedOut = std::cout.rdbuf(out.rdbuf());
  const int status = consoleMain();
  std::cin.rdbuf(savedIn);
  std::cout.rdbuf(savedOut);
  std::cin.clear();
  std::cout.clear();
  if (status != 0 || out.str() != expectedTranscript(buckets, commands)) {
    std::fprintf(stderr, "console transcript differs from the model\n");
    std::abort();
  }
  return 0;
}
