// How evenly hashFunction spreads three kinds of keys, beside an ideal random
// hash: sequential keys (key0, key1, ...), random lower-case words of 3 to 9
// letters, and keys that differ from one base key in a single character.
// For each bucket count M it hashes 8 * M distinct keys and reports the
// chi-square statistic per degree of freedom (1 on average for an ideal hash,
// with a spread of sqrt(2 / (M - 1))) and the longest chain. The ideal hash
// is a uniform random bucket per key, drawn in 1000 trials.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "SymbolTable.h"

namespace {

constexpr int kKeysPerBucket = 8;
constexpr int kIdealTrials = 1000;

struct Spread {
  double chiPerDegree;
  int longestChain;
};

Spread spreadOf(const std::vector<int>& counts, std::size_t keys) {
  const double expected =
      static_cast<double>(keys) / static_cast<double>(counts.size());
  double chi = 0;
  for (const int c : counts) {
    chi += (c - expected) * (c - expected) / expected;
  }
  return {chi / static_cast<double>(counts.size() - 1),
          *std::max_element(counts.begin(), counts.end())};
}

std::vector<std::string> sequentialKeys(std::size_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys.push_back("key" + std::to_string(i));
  }
  return keys;
}

std::vector<std::string> randomWords(std::size_t n) {
  std::mt19937 rng(2026);
  std::unordered_set<std::string> seen;
  std::vector<std::string> keys;
  keys.reserve(n);
  while (keys.size() < n) {
    std::string word(3 + rng() % 7, ' ');
    for (char& c : word) {
      c = static_cast<char>('a' + rng() % 26);
    }
    if (seen.insert(word).second) {
      keys.push_back(word);
    }
  }
  return keys;
}

// Every key equals a base of lower-case letters but for one byte.
std::vector<std::string> oneCharApart(std::size_t n) {
  const std::size_t length = (n + 254) / 255;
  std::string base(length, ' ');
  for (std::size_t i = 0; i < length; ++i) {
    base[i] = static_cast<char>('a' + i % 26);
  }
  std::vector<std::string> keys;
  keys.reserve(n);
  for (std::size_t pos = 0; keys.size() < n; ++pos) {
    for (int byte = 0; byte < 256 && keys.size() < n; ++byte) {
      if (static_cast<char>(byte) != base[pos]) {
        std::string key = base;
        key[pos] = static_cast<char>(byte);
        keys.push_back(key);
      }
    }
  }
  return keys;
}

}  // namespace

int main() {
  SymbolTable st(1, false);
  std::mt19937_64 rng(1);
  std::printf(
      "| keys | M | chi2/df | longest | ideal chi2/df mean (min..max) | ideal "
      "longest (min..max) |\n|---|---|---|---|---|---|\n");
  for (const int m : {97, 1024, 65536}) {
    const std::size_t n = static_cast<std::size_t>(kKeysPerBucket) * m;
    std::vector<int> counts(static_cast<std::size_t>(m));
    double idealSum = 0;
    double idealMin = 1e9;
    double idealMax = 0;
    int longestMin = 1 << 30;
    int longestMax = 0;
    for (int trial = 0; trial < kIdealTrials; ++trial) {
      std::fill(counts.begin(), counts.end(), 0);
      std::uniform_int_distribution<int> bucket(0, m - 1);
      for (std::size_t i = 0; i < n; ++i) {
        ++counts[static_cast<std::size_t>(bucket(rng))];
      }
      const Spread ideal = spreadOf(counts, n);
      idealSum += ideal.chiPerDegree;
      idealMin = std::min(idealMin, ideal.chiPerDegree);
      idealMax = std::max(idealMax, ideal.chiPerDegree);
      longestMin = std::min(longestMin, ideal.longestChain);
      longestMax = std::max(longestMax, ideal.longestChain);
    }
    const struct {
      const char* name;
      std::vector<std::string> keys;
    } sets[] = {{"sequential", sequentialKeys(n)},
                {"random words", randomWords(n)},
                {"one char apart", oneCharApart(n)}};
    for (const auto& set : sets) {
      std::fill(counts.begin(), counts.end(), 0);
      for (const std::string& key : set.keys) {
        ++counts[static_cast<std::size_t>(st.hashFunction(key, m))];
      }
      const Spread ours = spreadOf(counts, n);
      std::printf("| %s | %d | %.3f | %d | %.3f (%.3f..%.3f) | %d..%d |\n",
                  set.name, m, ours.chiPerDegree, ours.longestChain,
                  idealSum / kIdealTrials, idealMin, idealMax, longestMin,
                  longestMax);
    }
  }
  return 0;
}
