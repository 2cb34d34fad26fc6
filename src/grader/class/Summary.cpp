#include "class/Summary.h"

#include <algorithm>
#include <optional>

#include "build/HostBuild.h"
#include "class/Gradebook.h"

namespace {

std::string band(int score) {
  if (score >= 90) {
    return "90-100";
  }
  const int low = std::max(0, score / 10 * 10);
  return std::to_string(low) + "-" + std::to_string(low + 9);
}

std::string scoresText(const ClassTally& t, std::size_t total) {
  std::string text = std::to_string(total) +
                     (total == 1 ? " submission: " : " submissions: ") +
                     std::to_string(t.built) + " built, " +
                     std::to_string(t.graded - t.built) + " did not build";
  if (t.graded != static_cast<int>(total)) {
    text += ", " + std::to_string(total - static_cast<std::size_t>(t.graded)) +
            " not graded";
  }
  text += "\nscores:\n";
  for (int low = 90; low >= 0; low -= 10) {
    const std::string name = band(low);
    const auto count = t.bands.find(low);
    text += "  " + std::string(6 - name.size(), ' ') + name + ": " +
            std::to_string(count == t.bands.end() ? 0 : count->second) + "\n";
  }
  return text;
}

std::string failuresText(const ClassTally& t) {
  std::vector<std::size_t> order(grading::kTests);
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&t](std::size_t a, std::size_t b) {
                     return t.failures[a] > t.failures[b];
                   });
  if (t.built == 0) {
    return "no submission built\n";
  }
  if (t.failures[order[0]] == 0) {
    return "every test passed in every submission that built\n";
  }
  std::string text = "failed tests, of " + std::to_string(t.built) +
                     " that built, most failed first:\n";
  for (const std::size_t i : order) {
    if (t.failures[i] > 0) {
      text +=
          "  " + std::to_string(t.failures[i]) + "  " + t.testNames[i] + "\n";
    }
  }
  return text;
}

// The submissions whose tests took the most CPU time, against the median
// of those that built.
std::string slowestText(std::vector<std::pair<double, std::string>> cpu) {
  constexpr std::size_t kShown = 3;
  if (cpu.size() < 2) {
    return {};
  }
  std::sort(cpu.begin(), cpu.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::size_t n = cpu.size();
  const double median = n % 2 == 1
                            ? cpu[n / 2].first
                            : (cpu[n / 2 - 1].first + cpu[n / 2].first) / 2;
  std::string text = "slowest, by the CPU time of their tests (median " +
                     cpuText(median) + " s):\n";
  for (std::size_t i = 0; i < std::min(kShown, n); ++i) {
    text += "  " + cpuText(cpu[i].first) + " s  " + displayPath(cpu[i].second);
    if (median > 0) {
      text += "  (" + cpuText(cpu[i].first / median) + " times the median)";
    }
    text += "\n";
  }
  return text;
}

// A line for `what`, the submissions it names after it; none for none.
std::string unseenText(const std::vector<std::string>& names,
                       const char* what) {
  if (names.empty()) {
    return {};
  }
  std::string text = std::string(what) + ":";
  for (const std::string& name : names) {
    text += " " + displayPath(name);
  }
  return text + "\n";
}

}  // namespace

std::string summaryText(const ClassTally& t, std::size_t total) {
  std::string text = scoresText(t, total) + failuresText(t);
  if (t.withMemoryErrors > 0 || t.withLeaks > 0) {
    text += "memory errors in " + std::to_string(t.withMemoryErrors) +
            ", leaks in " + std::to_string(t.withLeaks) +
            " (see each one's stderr.txt)\n";
  }
  const char* const rights =
      t.unconfinedUnprivileged ? " without a sandbox, as an unprivileged user\n"
                               : " without a sandbox, with your rights\n";
  const auto unconfined = [&text, rights](int count, const char* what) {
    if (count > 0) {
      text += std::to_string(count) +
              (count == 1 ? " submission was " : " submissions were ") + what +
              rights;
    }
  };
  unconfined(t.builtUnconfined, "built");
  unconfined(t.testedUnconfined, "tested");
  text += unseenText(t.chainsUnread,
                     "graded by their answers alone, their chains not read") +
          unseenText(t.placementUnchecked,
                     "their keys' buckets not checked with their hashFunction");
  text += slowestText(t.cpu);
  if (!t.notGraded.empty()) {
    text += "not graded:\n" + t.notGraded;
  }
  return text;
}

void ClassTally::add(const Submission& s, const GradedSubmission& g) {
  ++graded;
  built += g.build == "built" ? 1 : 0;
  ++bands[std::min(g.score, 90) / 10 * 10];
  for (std::size_t i = 0; i < grading::kTests; ++i) {
    testNames[i] = g.tests[i].name;
    if (g.build == "built" && !g.tests[i].passed) {
      ++failures[i];
    }
  }
  withMemoryErrors += g.memoryErrors > 0 ? 1 : 0;
  withLeaks += g.leaks > 0 ? 1 : 0;
  builtUnconfined += g.buildSandboxed == std::optional<bool>(false) ? 1 : 0;
  testedUnconfined += g.testsSandboxed == std::optional<bool>(false) ? 1 : 0;
  if (g.build == "built" && g.hasGrading) {
    cpu.emplace_back(g.cpuSeconds, s.name + "/");
  }
  if (g.chainsRead.rfind("no", 0) == 0) {
    chainsUnread.push_back(s.name + "/");
  } else if (g.placementChecked.rfind("no", 0) == 0) {
    placementUnchecked.push_back(s.name + "/");
  }
}

void ClassTally::addUngraded(const Submission& s) {
  notGraded += "  " + displayPath(s.name) + ": " + s.graded.error().what + "\n";
}
