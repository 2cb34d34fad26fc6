/*
 * Gathers the results of a class's submissions into one tally and turns that tally into the plain
 * text summary. ClassTally::add takes in each graded submission and addUngraded each of the
 * others; summaryText then reads the finished tally and joins the sections in their printed order.
 * A section with nothing to tell returns an empty string, so most are appended without a test.
 * Both halves share the band keys (0, 10, ... 90) and the test indices below grading::kTests,
 * which must stay in step.
 */
#include "class/Summary.h"

#include <algorithm>
#include <optional>
#include <set>

#include "build/HostBuild.h"
#include "class/Gradebook.h"

namespace {

// Integer division drops the last digit: 87 gives 80, so "80-89". The top band is apart because it
// spans eleven scores, 90 to 100.
std::string band(int score) {
  if (score >= 90) {
    return "90-100";
  }
  const int low = std::max(0, score / 10 * 10);
  return std::to_string(low) + "-" + std::to_string(low + 9);
}

// A failed build counts as graded, so with 30 submissions, 28 graded and 25 built the line reads
// 25 built, 3 did not build, 2 not graded.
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
  // Walks the fixed bands, not the map's entries, so a band without submissions still prints, with
  // 0.
  for (int low = 90; low >= 0; low -= 10) {
    const std::string name = band(low);
    const auto count = t.bands.find(low);
    // Pads to the six characters of "90-100", the widest name; a longer one would make the
    // unsigned subtraction wrap.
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
  // Sorts indices, so counts and names stay aligned; being stable, it leaves tests with equal
  // failures in the suite's order.
  std::stable_sort(order.begin(), order.end(),
                   [&t](std::size_t a, std::size_t b) {
                     return t.failures[a] > t.failures[b];
                   });
  // Must come before the next check: with nothing built all failure counts are 0, which would read
  // as every test passed.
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
  // One submission alone has no other to be slow against.
  if (cpu.size() < 2) {
    return {};
  }
  const double median = slowestFirst(cpu);
  const std::size_t n = cpu.size();
  std::string text = "slowest, by the CPU time of their tests (median " +
                     cpuText(median) + " s):\n";
  for (std::size_t i = 0; i < std::min(kShown, n); ++i) {
    text += "  " + cpuText(cpu[i].first) + " s  " + displayPath(cpu[i].second);
    // The median can be 0, and then there is no ratio to give.
    if (median > 0) {
      text += "  (" + cpuText(cpu[i].first / median) + " times the median)";
    }
    text += "\n";
  }
  return text;
}

// "memory errors in 2: alice, bob", or nothing when there are none.
std::string countedLine(const std::string& what,
                        const std::vector<std::string>& names) {
  if (names.empty()) {
    return {};
  }
  return what + " in " + std::to_string(names.size()) + ": " +
         namesText(names) + "\n";
}

// A line for `what`, the submissions it names after it; none for none.
std::string unseenLine(const std::vector<std::string>& names,
                       const char* what) {
  if (names.empty()) {
    return {};
  }
  return std::string(what) + ": " + namesText(names) + "\n";
}

std::string endingsText(const ClassTally& t) {
  if (t.endings.empty()) {
    return {};
  }
  std::string text =
      "submissions with a test that did not finish, by how it ended:\n";
  for (const auto& [kind, names] : t.endings) {
    text += "  " + kind + ": " + std::to_string(names.size()) + " (" +
            namesText(names) + ")\n";
  }
  return text;
}

std::string unconfinedLine(const std::vector<std::string>& names,
                           const char* what, bool unprivileged) {
  if (names.empty()) {
    return {};
  }
  const char* const rights =
      unprivileged ? " as an unprivileged user: " : " with your rights: ";
  return std::to_string(names.size()) +
         (names.size() == 1 ? " submission was " : " submissions were ") +
         what + " without a sandbox," + rights + namesText(names) + "\n";
}

}  // namespace

std::string endingKind(const std::string& ending) {
  // find gives npos, the largest value, for a separator that is absent, so min picks the earlier
  // one present, and with neither the whole text is kept. "ran out of time: details" becomes "ran
  // out of time".
  const std::size_t cut = std::min(ending.find(": "), ending.find(" in "));
  return ending.substr(0, cut);
}

std::string namesText(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 5;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    text += (i == 0 ? "" : ", ") + displayPath(names[i]);
  }
  // Seven names print as five, then " and 2 more".
  if (names.size() > kShown) {
    text += " and " + std::to_string(names.size() - kShown) + " more";
  }
  return text;
}

std::string summaryText(const ClassTally& t, std::size_t total) {
  std::string text = scoresText(t, total);
  if (!t.buildFailed.empty()) {
    text += "did not build: " + namesText(t.buildFailed) +
            " (see each one's build.txt)\n";
  }
  text += failuresText(t) + endingsText(t);
  text += countedLine("memory errors", t.withMemoryErrors);
  text += countedLine("leaks", t.withLeaks);
  // One pointer to stderr.txt serves both counts above, so it prints once even when both have
  // names.
  if (!t.withMemoryErrors.empty() || !t.withLeaks.empty()) {
    text += "  (the sanitizers' reports are in each one's stderr.txt)\n";
  }
  text += countedLine("findings of the grader's own check", t.withFindings);
  text += unconfinedLine(t.builtUnconfined, "built", t.unconfinedUnprivileged);
  text +=
      unconfinedLine(t.testedUnconfined, "tested", t.unconfinedUnprivileged);
  text += unseenLine(t.chainsUnread,
                     "graded by their answers alone, their chains not read");
  text += unseenLine(t.placementUnchecked,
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
  // Capping at 90 puts 100 in the band of 90 to 99; uncapped it would get the key 100, which
  // scoresText never looks up.
  ++bands[std::min(g.score, 90) / 10 * 10];
  for (std::size_t i = 0; i < grading::kTests; ++i) {
    testNames[i] = g.tests[i].name;
    // Only submissions that built count here, to match the "of N that built" that failuresText
    // prints.
    if (g.build == "built" && !g.tests[i].passed) {
      ++failures[i];
    }
  }
  const auto note = [&s](bool happened, std::vector<std::string>& names) {
    if (happened) {
      names.push_back(s.name);
    }
  };
  note(g.build != "built", buildFailed);
  note(g.memoryErrors > 0, withMemoryErrors);
  note(g.leaks > 0, withLeaks);
  note(g.findings > 0, withFindings);
  // An empty optional does not equal false, so a build or test run whose confinement is unknown is
  // not listed as unconfined.
  note(g.buildSandboxed == std::optional<bool>(false), builtUnconfined);
  note(g.testsSandboxed == std::optional<bool>(false), testedUnconfined);
  // A set, so a submission with three tests that ran out of time is named once under that kind,
  // and the list's size counts submissions, not tests.
  std::set<std::string> kinds;
  for (const TestResult& test : g.tests) {
    if (g.build == "built" && !test.ending.empty()) {
      kinds.insert(endingKind(test.ending.text()));
    }
  }
  for (const std::string& kind : kinds) {
    endings[kind].push_back(s.name);
  }
  if (g.build == "built" && g.hasGrading) {
    cpu.emplace_back(g.cpuSeconds, s.name + "/");
  }
  // rfind with position 0 tests for a leading "no". Unread chains take precedence, so a submission
  // lands in at most one of the two lists.
  if (g.chainsRead.rfind("no", 0) == 0) {
    chainsUnread.push_back(s.name + "/");
  } else if (g.placementChecked.rfind("no", 0) == 0) {
    placementUnchecked.push_back(s.name + "/");
  }
}

// Call only when s.graded holds an Error, since its text is read unchecked. The count `graded`
// stays as it is, which is how scoresText finds the number not graded.
void ClassTally::addUngraded(const Submission& s) {
  notGraded += "  " + displayPath(s.name) + ": " + s.graded.error().what + "\n";
}
