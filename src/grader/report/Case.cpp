#include "report/Case.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <utility>

#include "report/testMe.h"

namespace cases {

const char* opName(OpKind kind) {
  switch (kind) {
    case OpKind::kInsertKeyVal:
      return "insertKeyVal";
    case OpKind::kDeleteKey:
      return "deleteKey";
    case OpKind::kGetValue:
      return "getValue";
    case OpKind::kContainsKey:
      return "containsKey";
    case OpKind::kIsEmpty:
      return "isEmpty";
    case OpKind::kGetSize:
      return "getSize";
    case OpKind::kLoadFactor:
      return "loadFactor";
    case OpKind::kPrintMe:
      return "printMe";
    case OpKind::kTestLinks:
      return "testLinks";
    case OpKind::kRehashIntoNew:
      return "rehashIntoNew";
  }
  return "";
}

bool takesKey(OpKind kind) {
  return kind == OpKind::kInsertKeyVal || kind == OpKind::kDeleteKey ||
         kind == OpKind::kGetValue || kind == OpKind::kContainsKey;
}

namespace {

// A sound table's answers, from a model of what it holds, with each
// operation noted in the case of the part running now. A rehash notes the
// new table's buckets: the ops that follow are the new table's.
class RecordingTable {
 public:
  RecordingTable(Case*& _log, int _buckets)
      : log(_log), buckets(_buckets < 1 ? 1 : _buckets) {
    if (log != nullptr && !log->operations.empty()) {
      return;  // a second table of the part: its ops come after a rehash
    }
    if (log != nullptr) {
      log->buckets = buckets;
    }
  }

  bool insertKeyVal(std::string key, int value) {
    note(OpKind::kInsertKeyVal, key, value);
    return model.insert_or_assign(std::move(key), value).second;
  }
  bool deleteKey(const std::string& key) {
    note(OpKind::kDeleteKey, key);
    return model.erase(key) == 1;
  }
  int getValue(const std::string& key) const {
    note(OpKind::kGetValue, key);
    const auto found = model.find(key);
    return found == model.end() ? -1 : found->second;
  }
  bool containsKey(const std::string& key) const {
    note(OpKind::kContainsKey, key);
    return model.count(key) == 1;
  }
  bool isEmpty() const {
    note(OpKind::kIsEmpty);
    return model.empty();
  }
  int getSize() const {
    note(OpKind::kGetSize);
    return static_cast<int>(model.size());
  }
  void printMe() const { note(OpKind::kPrintMe); }
  float loadFactor() const {
    note(OpKind::kLoadFactor);
    return grading::quotient(static_cast<int>(model.size()), buckets);
  }
  void rehashIntoNew(RecordingTable* other) {
    if (other == nullptr || other == this) {
      return;
    }
    note(OpKind::kRehashIntoNew, {}, other->buckets);
    for (auto& entry : model) {
      other->model[entry.first] = entry.second;
    }
    model.clear();
  }
  bool testLinks() const {
    note(OpKind::kTestLinks);
    return true;
  }

 private:
  void note(OpKind kind, const std::string& key = {}, int value = 0) const {
    if (log != nullptr) {
      log->operations.push_back(Operation{kind, key, value});
    }
  }

  Case*& log;
  int buckets;
  std::map<std::string, int> model;
};

// Runs each part here, its operations noted in a case of their own.
class RecordingRunner final : public grading::PartRunner {
 public:
  explicit RecordingRunner(Case*& _log) : log(_log) {}

  grading::PartOutcome run(std::ostream& report,
                           const grading::PartBody& part) override {
    recorded.emplace_back();
    log = &recorded.back();
    grading::PartOutcome outcome;
    outcome.finished = true;
    outcome.verdict = part(report);
    log = nullptr;
    return outcome;
  }

  std::vector<Case> recorded;

 private:
  Case*& log;
};

}  // namespace

std::vector<Case> suiteCases() {
  // glibc's draws start from seed 1 in a process that never seeds them,
  // as the grader's does not.
  std::srand(1);
  Case* log = nullptr;
  RecordingRunner runner(log);
  std::ostream nowhere(nullptr);
  grading::Suite<RecordingTable> suite(
      nowhere, [&log](int buckets, bool /*debug*/) {
        return std::make_unique<RecordingTable>(log, buckets);
      });
  grading::PartLog silent;
  suite.runParts(runner, silent);
  std::vector<Case> tests = std::move(runner.recorded);
  tests.resize(grading::kTests);  // the closing report is no test
  return tests;
}

}  // namespace cases
