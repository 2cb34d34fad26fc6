// How evenly hashFunction spreads three kinds of keys, beside an ideal random
// hash: sequential keys (key0, key1, ...), random lower-case words of 3 to 9
// letters, and keys that differ from one base key in a single character.
// For each bucket count M it hashes 8 * M distinct keys and reports the
// chi-square statistic per degree of freedom (1 on average for an ideal hash,
// with a spread of sqrt(2 / (M - 1))) and the longest chain. The ideal hash
// is a uniform random bucket per key, drawn in 1000 trials.
//
// It prints a Markdown table; with --json it prints the same figures as one
// JSON document instead, for bench/charts.py.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// One row of the report: a key set at one bucket count, beside the range an
// ideal hash gives at that count.
struct Row {
  const char* keys;
  int buckets;
  Spread ours;
  double idealMean;
  double idealMin;
  double idealMax;
  int longestMin;
  int longestMax;
};

void printTable(const std::vector<Row>& rows) {
  std::printf(
      "| keys | M | chi2/df | longest | ideal chi2/df mean (min..max) | ideal "
      "longest (min..max) |\n|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %d | %.3f | %d | %.3f (%.3f..%.3f) | %d..%d |\n",
                r.keys, r.buckets, r.ours.chiPerDegree, r.ours.longestChain,
                r.idealMean, r.idealMin, r.idealMax, r.longestMin,
                r.longestMax);
  }
}

// The key set names are plain words, so they need no escaping.
void printJson(const std::vector<Row>& rows) {
  std::printf("{\n  \"keys_per_bucket\": %d,\n  \"ideal_trials\": %d,\n",
              kKeysPerBucket, kIdealTrials);
  std::printf("  \"rows\": [");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    std::printf(
        "%s\n    {\"keys\": \"%s\", \"buckets\": %d, \"chi2_per_df\": %.6f, "
        "\"longest\": %d, \"ideal_chi2_per_df_mean\": %.6f, "
        "\"ideal_chi2_per_df_min\": %.6f, \"ideal_chi2_per_df_max\": %.6f, "
        "\"ideal_longest_min\": %d, \"ideal_longest_max\": %d}",
        i == 0 ? "" : ",", r.keys, r.buckets, r.ours.chiPerDegree,
        r.ours.longestChain, r.idealMean, r.idealMin, r.idealMax, r.longestMin,
        r.longestMax);
  }
  std::printf("\n  ]\n}\n");
}

}  // namespace

int main(int argc, char** argv) {
  const bool json = argc == 2 && std::strcmp(argv[1], "--json") == 0;
  if (argc > 1 && !json) {
    std::fprintf(stderr, "usage: %s [--json]\n", argv[0]);
    return 2;
  }
  SymbolTable st(1, false);
  std::mt19937_64 rng(1);
  std::vector<Row> rows;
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
      rows.push_back({set.name, m, spreadOf(counts, n), idealSum / kIdealTrials,
                      idealMin, idealMax, longestMin, longestMax});
    }
  }
  if (json) {
    printJson(rows);
  } else {
    printTable(rows);
  }
  return std::ferror(stdout) == 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
