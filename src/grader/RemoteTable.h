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
#ifndef SYMTAB_REMOTETABLE_H
#define SYMTAB_REMOTETABLE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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
  // Notes what the grader's own check found.
  virtual void finding(std::string line) = 0;

  // The host of the running part; the runner sets it for the part's length.
  static RemoteHost* current();
  static void setCurrent(RemoteHost* host);
};

class RemoteTable {
 public:
  RemoteTable(int _maxBuckets, bool _debug);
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

  RemoteHost* host;
  std::uint32_t number = 0;
  // What a sound table would hold now: every key inserted and not deleted
  // since, with its last value.
  std::map<std::string, int, std::less<>> model;
};

#endif  // SYMTAB_REMOTETABLE_H
