#include "run/Shrink.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <utility>

#include "report/CaseText.h"
#include "report/testMe.h"

namespace shrink {

using cases::Case;
using cases::Operation;
using cases::OpKind;

std::string kindOf(const std::string& finding) {
  std::string kind;
  for (std::size_t i = 0; i < finding.size(); ++i) {
    const char c = finding[i];
    if (c == '"') {
      // A quoted key runs to the next quote that no backslash escapes.
      std::size_t end = i + 1;
      while (end < finding.size() && finding[end] != '"') {
        end += finding[end] == '\\' ? 2 : 1;
      }
      kind += "\"K\"";
      i = end;
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      while (i + 1 < finding.size() &&
             (std::isdigit(static_cast<unsigned char>(finding[i + 1])) != 0 ||
              finding[i + 1] == '.')) {
        ++i;
      }
      kind += 'N';
    } else {
      kind += c;
    }
  }
  // One key or a list of them, "was" or "were": the same finding.
  static const std::regex keys(R"("K"(, "K")*( and "K")?)");
  static const std::regex were(R"(\bwere\b)");
  static const std::regex are(R"(\bare\b)");
  kind = std::regex_replace(kind, keys, "\"K\"");
  kind = std::regex_replace(kind, were, "was");
  return std::regex_replace(kind, are, "is");
}

namespace {

// The method an ending happened in, without its arguments.
std::string methodOf(const std::string& operation) {
  return operation.substr(0, operation.find('('));
}

Failure endingFailure(const grading::Ending& ending) {
  return {"ending " + std::to_string(static_cast<int>(ending.kind)) + " " +
              kindOf(ending.detail) + " in " + methodOf(ending.operation),
          grading::endingText(ending).text()};
}

// Endings that say nothing of the table: no case can show them.
bool aboutTheGrader(const grading::Ending& ending) {
  using Kind = grading::Ending::Kind;
  return ending.kind == Kind::kOutOfSubmission ||
         ending.kind == Kind::kCouldNotRun;
}

}  // namespace

std::optional<Failure> targetOf(const grading::PartOutcome& outcome) {
  if (outcome.ending) {
    if (aboutTheGrader(*outcome.ending)) {
      return std::nullopt;
    }
    return endingFailure(*outcome.ending);
  }
  if (!outcome.findings.empty()) {
    return Failure{kindOf(outcome.findings.front()), outcome.findings.front()};
  }
  return std::nullopt;
}

std::vector<Failure> failuresOf(const grading::PartOutcome& outcome) {
  std::vector<Failure> failures;
  if (outcome.ending) {
    failures.push_back(endingFailure(*outcome.ending));
  }
  for (const std::string& line : outcome.findings) {
    failures.push_back({kindOf(line), line});
  }
  return failures;
}

std::vector<Operation> ddmin(std::vector<Operation> items,
                             const OpsTest& fails) {
  std::size_t parts = 2;
  while (items.size() >= 2) {
    const std::size_t chunk = (items.size() + parts - 1) / parts;
    bool reduced = false;
    // Each complement first: one chunk left out. (A chunk alone is tried
    // when only two are left, as its complement is then the other.)
    for (std::size_t start = 0; start < items.size(); start += chunk) {
      std::vector<Operation> rest(items.begin(),
                                  items.begin() + static_cast<long>(start));
      rest.insert(rest.end(),
                  items.begin() +
                      static_cast<long>(std::min(start + chunk, items.size())),
                  items.end());
      if (fails(rest)) {
        items = std::move(rest);
        parts = std::max<std::size_t>(parts - 1, 2);
        reduced = true;
        break;
      }
    }
    if (reduced) {
      continue;
    }
    if (parts >= items.size()) {
      break;  // no single operation can be left out
    }
    parts = std::min(parts * 2, items.size());
  }
  if (items.size() == 1 && fails({})) {
    items.clear();
  }
  return items;
}

grading::PartBody replayBody(const Case& c,
                             const grading::TableFactory<RemoteTable>& tables,
                             std::vector<std::string>& found) {
  return [&c, &tables, &found](std::ostream& /*report*/) {
    std::vector<std::unique_ptr<RemoteTable>> held;
    held.push_back(tables(c.buckets, false));
    RemoteTable* st = held.back().get();
    int buckets = c.buckets;
    std::set<std::string> keys;  // those a sound table holds now
    for (const Operation& op : c.operations) {
      switch (op.kind) {
        case OpKind::kInsertKeyVal:
          st->insertKeyVal(op.key, op.value);
          keys.insert(op.key);
          break;
        case OpKind::kDeleteKey:
          st->deleteKey(op.key);
          keys.erase(op.key);
          break;
        case OpKind::kGetValue:
          st->getValue(op.key);
          break;
        case OpKind::kContainsKey:
          st->containsKey(op.key);
          break;
        case OpKind::kIsEmpty:
          st->isEmpty();
          break;
        case OpKind::kGetSize:
          st->getSize();
          break;
        case OpKind::kLoadFactor: {
          const int size = static_cast<int>(keys.size());
          const float got = st->loadFactor();
          if (got != grading::quotient(size, buckets)) {
            std::ostringstream line;
            line << "the table holds " << size << " keys in " << buckets
                 << " buckets, but loadFactor() is "
                 << static_cast<double>(got);
            found.push_back(line.str());
          }
          break;
        }
        case OpKind::kPrintMe:
          st->printMe();
          break;
        case OpKind::kTestLinks:
          st->testLinks();
          break;
        case OpKind::kRehashIntoNew:
          held.push_back(tables(op.value, false));
          st->rehashIntoNew(held.back().get());
          st = held.back().get();
          buckets = op.value < 1 ? 1 : op.value;
          break;
      }
    }
    while (!held.empty()) {
      held.pop_back();  // the newest first, as the suite's go
    }
    return grading::Verdict{true, true};
  };
}

Shrinker::Shrinker(HostRunner& _hosts, Bounds _bounds)
    : hosts(_hosts), bounds(_bounds), began(std::chrono::steady_clock::now()) {}

bool Shrinker::spent() const {
  return replays >= bounds.replays ||
         std::chrono::steady_clock::now() - began >= bounds.time;
}

namespace {

// The memo's key: the whole case, in a form no two cases share.
std::string caseKey(const Case& c) {
  std::string key = std::to_string(c.buckets);
  for (const Operation& op : c.operations) {
    key += '|' + std::to_string(static_cast<int>(op.kind)) + ' ' +
           std::to_string(op.value) + ' ' + std::to_string(op.key.size()) +
           ':' + op.key;
  }
  return key;
}

}  // namespace

std::vector<Failure> Shrinker::replay(const Case& candidate) {
  const std::string key = caseKey(candidate);
  if (const auto known = memo.find(key); known != memo.end()) {
    return known->second;
  }
  if (spent()) {
    stopped = true;
    return {};
  }
  ++replays;
  std::vector<std::string> found;
  const grading::TableFactory<RemoteTable> tables = hosts.tables();
  std::ostringstream output;  // the table's words: the case shows its own
  std::ostringstream errors;
  std::streambuf* const grader = std::cerr.rdbuf(errors.rdbuf());
  grading::PartOutcome outcome =
      hosts.run(output, replayBody(candidate, tables, found));
  std::cerr.rdbuf(grader);
  std::vector<Failure> failures = failuresOf(outcome);
  for (const std::string& line : found) {
    failures.push_back({kindOf(line), line});
  }
  if (outcome.ending && aboutTheGrader(*outcome.ending)) {
    stopped = true;  // the bound's time ran out in the replay
    return {};
  }
  memo.emplace(key, failures);
  return failures;
}

bool Shrinker::failsAs(const Case& candidate, const Failure& target,
                       Failure* shown) {
  const std::vector<Failure> failures = replay(candidate);
  const bool ending = target.kind.rfind("ending ", 0) == 0;
  for (const Failure& failure : failures) {
    // A finding after an ending is the model's, not the table's: a case of
    // a finding must run to its end.
    const bool endingOf = failure.kind.rfind("ending ", 0) == 0;
    if (!ending && endingOf) {
      return false;
    }
  }
  for (const Failure& failure : failures) {
    if (failure.kind == target.kind) {
      if (shown != nullptr) {
        *shown = failure;
      }
      return true;
    }
  }
  return false;
}

namespace {

// A short name for the n-th key: a, b, ..., z, ka, kb, ...
std::string shortKey(std::size_t n) {
  std::string name(1, static_cast<char>('a' + n % 26));
  return n < 26 ? name : "k" + std::to_string(n / 26) + name;
}

}  // namespace

Case Shrinker::plainer(Case found, const Failure& target) {
  // Short keys, named in the order they first come: all at once, else
  // one key at a time.
  std::vector<std::string> keys;
  for (const Operation& op : found.operations) {
    if (cases::takesKey(op.kind) &&
        std::find(keys.begin(), keys.end(), op.key) == keys.end()) {
      keys.push_back(op.key);
    }
  }
  const auto renamed = [&found](const std::string& from,
                                const std::string& to) {
    Case c = found;
    for (Operation& op : c.operations) {
      if (cases::takesKey(op.kind) && op.key == from) {
        op.key = to;
      }
    }
    return c;
  };
  Case all = found;
  for (Operation& op : all.operations) {
    if (cases::takesKey(op.kind)) {
      op.key = shortKey(static_cast<std::size_t>(
          std::find(keys.begin(), keys.end(), op.key) - keys.begin()));
    }
  }
  if (failsAs(all, target, nullptr)) {
    found = std::move(all);
  } else {
    for (std::size_t i = 0; i < keys.size() && !stopped; ++i) {
      const std::string name = shortKey(i);
      const bool taken =
          std::find(keys.begin(), keys.end(), name) != keys.end();
      Case c = renamed(keys[i], name);
      if (!taken && failsAs(c, target, nullptr)) {
        found = std::move(c);
      }
    }
  }
  // Values 1, 2, 3 in the order of the inserts.
  Case small = found;
  int next = 0;
  for (Operation& op : small.operations) {
    if (op.kind == OpKind::kInsertKeyVal) {
      op.value = ++next;
    }
  }
  if (!stopped && failsAs(small, target, nullptr)) {
    found = std::move(small);
  }
  return found;
}

void Shrinker::cutAfterEnding(Case& found, const Failure& target,
                              const grading::PartOutcome& outcome) {
  if (!outcome.ending || outcome.ending->operation.empty()) {
    return;
  }
  // Nothing after the operation an ending came in ran: the first prefix
  // up to one such call that still ends so is the case. The call's words
  // are those the ending names (describeRequest's), bar the rehash's.
  const std::string& in = outcome.ending->operation;
  for (std::size_t i = 0; i < found.operations.size() && !stopped; ++i) {
    const Operation& op = found.operations[i];
    const std::string words = op.kind == OpKind::kRehashIntoNew
                                  ? std::string("rehashIntoNew()")
                                  : cases::callWords(op);
    if (words != in) {
      continue;
    }
    Case prefix{found.buckets,
                {found.operations.begin(),
                 found.operations.begin() + static_cast<long>(i) + 1}};
    if (failsAs(prefix, target, nullptr)) {
      found = std::move(prefix);
      return;
    }
  }
}

std::optional<Shrunk> Shrinker::shrink(const Case& recorded,
                                       const grading::PartOutcome& outcome) {
  std::optional<Failure> target = targetOf(outcome);
  const auto start = std::chrono::steady_clock::now();
  const int replaysBefore = replays;
  if (!target && !(outcome.ending && aboutTheGrader(*outcome.ending))) {
    // A test failed on what the model alone does not judge: the first
    // failure its operations show when replayed.
    const std::vector<Failure> failures = replay(recorded);
    if (!failures.empty()) {
      target = failures.front();
    }
  }
  Shrunk result;
  if (!target || !failsAs(recorded, *target, &result.fails)) {
    return std::nullopt;
  }
  Case found = recorded;
  cutAfterEnding(found, *target, outcome);
  // Fewer buckets first: with one, every key collides, and the operations
  // that showed the fault only by colliding can go. Tried again once they
  // have gone, when fewer operations may fail so in one bucket too.
  const auto fewerBuckets = [this, &found, &target] {
    for (const int fewer : {1, 2}) {
      if (fewer >= found.buckets) {
        break;
      }
      Case c = found;
      c.buckets = fewer;
      if (failsAs(c, *target, nullptr)) {
        found = std::move(c);
        break;
      }
    }
  };
  const auto cut = [this, &found, &target](const std::vector<Operation>& ops) {
    Case c{found.buckets, ops};
    return failsAs(c, *target, nullptr);
  };
  fewerBuckets();
  found.operations = ddmin(found.operations, cut);
  if (!stopped) {
    fewerBuckets();
    found = plainer(found, *target);
    found.operations = ddmin(found.operations, cut);
  }
  failsAs(found, *target, &result.fails);
  result.found = std::move(found);
  result.minimal = !stopped;
  result.replays = replays - replaysBefore;
  result.spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return result;
}

bool wantsCase(const grading::PartOutcome& outcome) {
  return !outcome.finished || !outcome.verdict.passed ||
         !outcome.findings.empty() || outcome.ending.has_value();
}

namespace {

// splitmix64: a generator whose draws are fixed by its seed on every
// platform, as the standard library's distributions are not.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : state(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
  }
  int below(int n) {
    return static_cast<int>(next() % static_cast<std::uint64_t>(n));
  }

 private:
  std::uint64_t state;
};

// The first 16 hex digits of `seed` as a number; the text's bytes where it
// is no hex.
std::uint64_t seedNumber(const std::string& seed) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < seed.size() && i < 16; ++i) {
    const char c = seed[i];
    const int digit = std::isxdigit(static_cast<unsigned char>(c)) != 0
                          ? std::stoi(std::string(1, c), nullptr, 16)
                          : static_cast<unsigned char>(c) % 16;
    n = n * 16 + static_cast<std::uint64_t>(digit);
  }
  return n;
}

Operation randomOperation(Draws& draws) {
  static const char* const kKeys[] = {"a", "b", "c", "d", "e"};
  Operation op;
  op.key = kKeys[draws.below(5)];
  // Mostly inserts and deletes, so chains grow and lose nodes anywhere.
  const int pick = draws.below(20);
  if (pick < 8) {
    op.kind = OpKind::kInsertKeyVal;
    op.value = 1 + draws.below(9);
  } else if (pick < 14) {
    op.kind = OpKind::kDeleteKey;
  } else if (pick < 16) {
    op.kind = OpKind::kGetValue;
  } else if (pick < 18) {
    op.kind = OpKind::kContainsKey;
  } else if (pick < 19) {
    op.kind = OpKind::kGetSize;
  } else {
    op.kind = OpKind::kTestLinks;
  }
  return op;
}

}  // namespace

std::vector<Case> beyondCases(const std::string& seed) {
  Draws draws(seedNumber(seed));
  std::vector<Case> runs;
  for (int r = 0; r < kBeyondRuns; ++r) {
    Case c;
    c.buckets = 1 + draws.below(3);
    for (int i = 0; i < kBeyondOperations; ++i) {
      c.operations.push_back(randomOperation(draws));
    }
    runs.push_back(std::move(c));
  }
  return runs;
}

namespace {

// The first case of the run beyond the suite that fails, shrunk by
// `shrinker`; told after the suite's cases, `first` when none came before.
void showBeyond(Shrinker& shrinker, const std::string& seed, bool first,
                std::ostream& report, grading::PartLog& log) {
  for (const Case& c : beyondCases(seed)) {
    // No outcome to match: the first failure its replay shows.
    const std::optional<Shrunk> found =
        shrinker.shrink(c, grading::PartOutcome{});
    if (!found) {
      continue;
    }
    const cases::Found one{0, found->found, shown::asLine(found->fails.words),
                           found->minimal, found->replays};
    const shown::Shown block = cases::caseBlock(one, 0);
    report << (first ? "\n" : "") << block << std::flush;
    log.beyondFound(cases::caseJson(one).dump(), block);
    return;
  }
}

}  // namespace

void showCases(const RunnerSettings& settings, const Bounds& bounds,
               const std::vector<grading::PartOutcome>& outcomes,
               const std::string& beyondSeed, std::ostream& report,
               grading::PartLog& log) {
  if (std::none_of(outcomes.begin(), outcomes.end(), wantsCase) &&
      beyondSeed.empty()) {
    return;
  }
  RunnerSettings replays = settings;
  // The bound's own clock ends the last replay, as the submission's would.
  replays.submissionLimit = bounds.time + settings.wallLimit;
  HostRunner hosts(replays);
  if (!hosts.prepare()) {
    return;
  }
  // The grader's input was the suite's: a replay that asks for a line reads
  // the end of its input, never a line typed for something else.
  hosts.submissionState().inputEnded = true;
  const std::vector<Case> recorded = cases::suiteCases();
  Shrinker shrinker(hosts, bounds);
  std::vector<cases::Found> shown;
  bool first = true;
  for (std::size_t i = 0; i < outcomes.size() && i < recorded.size(); ++i) {
    if (!wantsCase(outcomes[i])) {
      continue;
    }
    const std::optional<Shrunk> found =
        shrinker.shrink(recorded[i], outcomes[i]);
    if (!found) {
      continue;
    }
    cases::Found one{static_cast<int>(i) + 1, found->found,
                     shown::asLine(found->fails.words), found->minimal,
                     found->replays};
    int sameAs = 0;
    for (const cases::Found& earlier : shown) {
      if (sameAs == 0 && earlier.found.buckets == one.found.buckets &&
          earlier.found.operations == one.found.operations) {
        sameAs = earlier.test;
      }
    }
    const shown::Shown block = cases::caseBlock(one, sameAs);
    report << (first ? "\n" : "") << block << std::flush;
    first = false;
    log.caseFound(one.test, cases::caseJson(one).dump(), block);
    shown.push_back(std::move(one));
  }
  if (!beyondSeed.empty()) {
    showBeyond(shrinker, beyondSeed, first, report, log);
  }
}

}  // namespace shrink
