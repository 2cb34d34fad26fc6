// RemoteTable: the table type that the grader's suite runs on. It has
// SymbolTable's interface, and each operation is a call to the table host of
// the part running now (see HostRunner.h), so the table's own code runs in
// the host and never in the grader.
//
// Beside the calls, each RemoteTable keeps the grader's own model of what the
// table should hold (its keys and their last values): an answer that
// disagrees with the model is a finding, reported by the runner in the part's
// report. The model never changes what the suite sees while the host
// answers: the suite judges the table's answers by its own rules.
//
// The grader also walks the table's chains itself (see ChainCheck.h): the
// chain of the key after each insert and delete (every chain when the
// table has no hashFunction to ask which), and every chain after a link
// check, a listing, a rehash and before the table is destroyed. So a link
// that one operation breaks is found at that operation, and kept when a
// later one crashes on it. A
// chain found broken, or holding what the model does not, is a finding.
#ifndef SYMTAB_REMOTETABLE_H
#define SYMTAB_REMOTETABLE_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/ChainWalk.h"
#include "host/HostProtocol.h"

// The host serving the running part, as the tables of that part see it.
class RemoteHost {
 public:
  RemoteHost() = default;
  RemoteHost(const RemoteHost&) = delete;
  RemoteHost& operator=(const RemoteHost&) = delete;
  virtual ~RemoteHost() = default;

  // Sends `request` and returns the host's reply to it; nothing once the
  // part has ended (the host ended, ran out of time, broke the protocol).
  // From then on the part's tables answer from the grader's model and the
  // rest of the part writes nothing, so the part still makes every random
  // draw a sound run makes, and no later part's draws move.
  virtual std::optional<hostproto::Reply> call(
      const hostproto::Request& request) = 0;
  // What the host wrote on its standard output during the last call, when
  // that was printMe: the listing, for the grader's check of it.
  virtual std::string listing() const { return {}; }
};

// What the grader's own check found in a part, in order: the runner's.
struct FindingLog {
  std::vector<std::string> lines;
  // Those of `lines` about the links themselves (see chaincheck::Expected),
  // in the same order: under the rule they cost the double-link award,
  // and the rest cost the test.
  std::vector<std::string> aboutLinks;
};

// The operation that `request` asks of the table, in the suite's words and
// with its arguments, keys escaped as the findings show them:
// `containsKey("cabep")`. Empty for the host's own end.
std::string describeRequest(const hostproto::Request& request);

class RemoteTable {
 public:
  // A table on `host`, whose findings go to `findings`; with no host (a
  // part run unseen) it answers from the model alone and finds nothing.
  RemoteTable(RemoteHost* _host, FindingLog& _findings, int _maxBuckets,
              bool _debug);
  // Runs the table's destructor in the host.
  ~RemoteTable();
  RemoteTable(const RemoteTable&) = delete;
  RemoteTable& operator=(const RemoteTable&) = delete;

  bool insertKeyVal(std::string key, int value);
  bool deleteKey(std::string key);
  int getValue(std::string key) const;
  bool containsKey(std::string key) const;
  bool isEmpty() const;
  int getSize() const;
  void printMe() const;
  float loadFactor() const;
  void rehashIntoNew(RemoteTable* other);
  bool testLinks() const;

 private:
  // The host's answer, or nothing once the part has ended.
  std::optional<std::int32_t> call(hostproto::Op op, std::string_view key = {},
                                   std::int32_t argument = 0) const;
  // The host's answer as a bool, or `stand-in` once the part has ended.
  bool callForBool(bool standIn, hostproto::Op op, std::string_view key = {},
                   std::int32_t argument = 0) const;
  void finding(const std::string& line) const;
  std::optional<hostproto::Reply> request(hostproto::Op op,
                                          std::string_view key,
                                          std::int32_t argument) const;

  // The rest of a walk whose first reply is `first`: every chain, from
  // bucket 0, with getSize() in `size`; nothing once the part has ended,
  // when the table has more buckets than a walk takes, or when the host's
  // pages make no sense.
  std::optional<std::vector<chainwalk::WalkedChain>> walkAll(
      const hostproto::Reply& first, std::int32_t& size) const;
  // The key's chain from the reply to an insert or delete, and the rest of
  // it if it did not fit. `of` says when there is no chain: no bucket of the
  // table, and the chain's bucket is then the one that hashFunction gave,
  // or no hashFunction to ask.
  std::optional<chainwalk::WalkedChain> walkChain(const hostproto::Reply& first,
                                                  hostproto::PageOf& of) const;
  // The next reply of a walk: the chains from node `node` of `bucket`.
  std::optional<hostproto::Reply> walkFrom(std::int32_t bucket,
                                           std::size_t node) const;
  // Checks the chain of `key` from the reply to its insert or delete.
  void checkChainOf(const std::string& key,
                    const std::optional<hostproto::Reply>& reply);
  // Checks every chain from a walk's first reply; with `listing`, what
  // printMe wrote, compares it too.
  void checkAllChains(const std::optional<hostproto::Reply>& first,
                      std::string_view listing = {}) const;
  // Notes each finding of the chains once: a link broken stays broken.
  // Those also in `aboutLinks` are noted as about the links.
  void report(const std::vector<std::string>& found,
              const std::vector<std::string>& aboutLinks = {}) const;

  RemoteHost* host;
  FindingLog& findings;
  std::uint32_t number = 0;
  // The bucket count that the host read when the table was built; -1 when
  // the table's chains cannot be read, and then no walk is made.
  int buckets = -1;
  // False once a rehash took the keys: a table may copy them rather than
  // move, so what the walk finds is not compared with the model.
  bool contentsKnown = true;
  // The bucket that the table's hashFunction gave each key walked.
  std::map<std::string, int, std::less<>> homes;
  mutable std::set<std::string, std::less<>> reported;
  mutable std::set<int> brokenBuckets;  // see chaincheck::Expected
  // What a sound table would hold now: every key inserted and not deleted
  // since, with its last value.
  std::map<std::string, int, std::less<>> model;
};

#endif  // SYMTAB_REMOTETABLE_H
