// The grader's model of a table (RemoteTable) against a host that answers
// from a table of its own in this process, sound or with one fault: each
// fault gives exactly its finding, and every table built is destroyed.
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "host/HostProtocol.h"
#include "run/RemoteTable.h"

namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;

enum class Fault {
  kNone,
  kValueOffByOne,      // getValue answers one more than it holds
  kAbsentIsZero,       // getValue of an absent key is 0
  kRehashKeepsOthers,  // a key both tables hold keeps the other's value
  kSizeOneMore,        // getSize counts one key too many
  kInsertSaysOld,      // insertKeyVal of a new key returns false
  kDeleteSaysAbsent,   // deleteKey of a present key returns false
  kNeverContains,      // containsKey is always false
  kNeverEmpty,         // isEmpty is always false
};

// A host whose tables are maps, answering each request as a table with
// `fault` would; it keeps the requests it was sent. Its chains cannot be
// read (the build's reply carries no walk), so only the answers are judged.
class MapHost final : public RemoteHost {
 public:
  explicit MapHost(Fault _fault) : fault(_fault) {}

  std::optional<Reply> call(const Request& request) override {
    sent.push_back(request);
    Reply reply;
    reply.value = answer(request);
    return reply;
  }

  std::vector<Request> sent;
  std::vector<bool> alive;  // by table number

 private:
  std::int32_t answer(const Request& r) {
    const std::string key(r.key, r.keyLength);
    if (r.op == Op::kBuild) {
      alive.push_back(true);
      tables.emplace_back();
      return static_cast<std::int32_t>(tables.size() - 1);
    }
    std::map<std::string, int>& t = tables.at(r.table);
    switch (r.op) {
      case Op::kDestroy:
        alive.at(r.table) = false;
        return 0;
      case Op::kInsertKeyVal: {
        const bool isNew = t.count(key) == 0;
        t[key] = r.argument;
        return isNew && fault != Fault::kInsertSaysOld ? 1 : 0;
      }
      case Op::kDeleteKey:
        return t.erase(key) == 1 && fault != Fault::kDeleteSaysAbsent ? 1 : 0;
      case Op::kGetValue: {
        const auto at = t.find(key);
        if (at == t.end()) {
          return fault == Fault::kAbsentIsZero ? 0 : -1;
        }
        return at->second + (fault == Fault::kValueOffByOne ? 1 : 0);
      }
      case Op::kContainsKey:
        return t.count(key) == 1 && fault != Fault::kNeverContains ? 1 : 0;
      case Op::kGetSize:
        return static_cast<std::int32_t>(t.size()) +
               (fault == Fault::kSizeOneMore ? 1 : 0);
      case Op::kIsEmpty:
        return t.empty() && fault != Fault::kNeverEmpty ? 1 : 0;
      case Op::kRehashIntoNew: {
        std::map<std::string, int>& other =
            tables.at(static_cast<std::size_t>(r.argument));
        for (const auto& [k, v] : t) {
          if (fault != Fault::kRehashKeepsOthers || other.count(k) == 0) {
            other[k] = v;
          }
        }
        t.clear();
        return 0;
      }
      default:
        return 0;
    }
  }

  Fault fault;
  std::vector<std::map<std::string, int>> tables;
};

struct ModelCase {
  const char* name;
  Fault fault;
  std::vector<std::string> findings;
};

void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

std::string caseName(const ::testing::TestParamInfo<ModelCase>& info) {
  return info.param.name;
}

// The same calls for every fault: each operation once, and a rehash of a
// key that both tables hold.
void script(MapHost& host, FindingLog& findings) {
  RemoteTable first(&host, findings, 10, false);
  RemoteTable second(&host, findings, 20, false);
  first.isEmpty();
  first.insertKeyVal("a", 1);
  first.getValue("a");
  first.getValue("b");
  first.containsKey("a");
  first.isEmpty();
  first.getSize();
  first.insertKeyVal("gone", 2);
  first.deleteKey("gone");
  second.insertKeyVal("a", 7);
  first.rehashIntoNew(&second);
  second.getValue("a");
}

class RemoteModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(RemoteModel, FindsExactlyTheFault) {
  const ModelCase& c = GetParam();
  MapHost host(c.fault);
  FindingLog findings;
  script(host, findings);
  EXPECT_EQ(findings.lines, c.findings);
  // Every table built was destroyed, each by its own number.
  ASSERT_EQ(host.alive.size(), 2U);
  EXPECT_EQ(host.alive, std::vector<bool>({false, false}));
  EXPECT_EQ(host.sent.back().op, Op::kDestroy);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RemoteModel,
    ::testing::Values(
        ModelCase{"Sound", Fault::kNone, {}},
        ModelCase{"ValueOffByOne",
                  Fault::kValueOffByOne,
                  {"\"a\" holds 1, but getValue(\"a\") is 2",
                   "\"a\" holds 1, but getValue(\"a\") is 2"}},
        ModelCase{"AbsentIsZero",
                  Fault::kAbsentIsZero,
                  {"\"b\" is not in the table, but getValue(\"b\") is 0"}},
        ModelCase{"RehashKeepsOthers",
                  Fault::kRehashKeepsOthers,
                  {"\"a\" holds 1, but getValue(\"a\") is 7"}},
        ModelCase{"SizeOneMore",
                  Fault::kSizeOneMore,
                  {"the table holds 1 keys, but getSize() is 2"}},
        ModelCase{"InsertSaysOld",
                  Fault::kInsertSaysOld,
                  {"\"a\" was not in the table, but insertKeyVal(\"a\", 1) "
                   "returned false",
                   "\"gone\" was not in the table, but insertKeyVal(\"gone\", "
                   "2) returned false",
                   "\"a\" was not in the table, but insertKeyVal(\"a\", 7) "
                   "returned false"}},
        ModelCase{"DeleteSaysAbsent",
                  Fault::kDeleteSaysAbsent,
                  {"\"gone\" was inserted and not deleted, but "
                   "deleteKey(\"gone\") returned false"}},
        ModelCase{"NeverContains",
                  Fault::kNeverContains,
                  {"\"a\" was inserted and not deleted, but "
                   "containsKey(\"a\") is false"}},
        ModelCase{"NeverEmpty",
                  Fault::kNeverEmpty,
                  {"the table holds 0 keys, but isEmpty() is false"}}),
    caseName);

// A table with no host (a part run unseen) answers from the model, sends
// nothing and finds nothing.
TEST(RemoteModelUnseen, AnswersFromTheModel) {
  FindingLog findings;
  RemoteTable table(nullptr, findings, 10, false);
  EXPECT_TRUE(table.insertKeyVal("a", 3));
  EXPECT_FALSE(table.insertKeyVal("a", 4));
  EXPECT_EQ(table.getValue("a"), 4);
  EXPECT_EQ(table.getValue("b"), -1);
  EXPECT_EQ(table.getSize(), 1);
  EXPECT_TRUE(table.containsKey("a"));
  EXPECT_TRUE(table.deleteKey("a"));
  EXPECT_TRUE(table.isEmpty());
  EXPECT_TRUE(findings.lines.empty());
}

}  // namespace
