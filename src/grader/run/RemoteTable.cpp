/*
 * Turns each table operation into one request to the host and holds the reply against a map of
 * what the table should contain. An operation looks its key up in the map first, sends the
 * request, falls back on the map's answer when no reply comes, and notes a finding where the two
 * differ. Inserts and deletes then update the map, and only after that check the key's chain from
 * the pages in the same reply. A walk too long for one reply goes on through further requests, and
 * pages that do not join on to what is already held end it without a finding.
 */
#include "run/RemoteTable.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <utility>

#include "report/ChainCheck.h"

namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;
using hostproto::Status;

// A walk of more buckets than this is no walk of a table of the suite's (20
// at most); the bound keeps what a forged walk can make the grader hold
// small.
constexpr int kMaxWalkedBuckets = 1024;

using chaincheck::quoted;

// Says once, on standard error, that the table is graded by its answers.
void sayChainsUnreadable() {
  // The flag belongs to the process, not to a table, so later tables in it stay quiet. A forked
  // process has its own flag from the fork on.
  static bool said = false;
  if (!said) {
    said = true;
    std::cerr << "symtab-grade: the grader cannot read this table's chains "
                 "(SymbolTable's hashTable and maxBuckets, or Node's key, "
                 "value, next and prev, are named or typed otherwise), so it "
                 "is graded by its answers alone\n"
              << std::flush;
  }
}

const char* word(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string describeRequest(const Request& request) {
  // The key is taken by its length, so a zero byte inside it does not cut it short.
  const std::string key =
      quoted(std::string_view(request.key, request.keyLength));
  // One field serves several operations: the bucket count for a build, the value for an insert.
  const std::string argument = std::to_string(request.argument);
  switch (request.op) {
    case Op::kBuild:
      return "SymbolTable(" + argument + ", false)";
    case Op::kDestroy:
      return "~SymbolTable()";
    case Op::kInsertKeyVal:
      return "insertKeyVal(" + key + ", " + argument + ")";
    case Op::kDeleteKey:
      return "deleteKey(" + key + ")";
    case Op::kGetValue:
      return "getValue(" + key + ")";
    case Op::kContainsKey:
      return "containsKey(" + key + ")";
    case Op::kGetSize:
      return "getSize()";
    case Op::kIsEmpty:
      return "isEmpty()";
    case Op::kLoadFactor:
      return "loadFactor()";
    case Op::kPrintMe:
      return "printMe()";
    case Op::kTestLinks:
      return "testLinks()";
    case Op::kRehashIntoNew:
      return "rehashIntoNew()";
    case Op::kWalk:
      return "the grader's walk of the chains";
    default:
      return {};
  }
}

RemoteTable::RemoteTable(RemoteHost* _host, FindingLog& _findings,
                         int _maxBuckets, bool /*_debug*/)
    : host(_host), findings(_findings) {
  // This request still carries table number 0, since the host gives the number only in its reply.
  // With no reply, buckets stays -1, so no walk is tried and the model answers alone.
  const std::optional<Reply> built = request(Op::kBuild, {}, _maxBuckets);
  if (!built) {
    return;
  }
  // Names this table in every later request, including as the target of another table's rehash.
  number = static_cast<std::uint32_t>(built->value);
  std::int32_t size = 0;
  std::vector<hostproto::WalkPage> pages;
  if (hostproto::decodeWalk(reinterpret_cast<const unsigned char*>(built->text),
                            built->textLength, buckets, size, pages) &&
      buckets < 0) {
    sayChainsUnreadable();
  }
}

RemoteTable::~RemoteTable() {
  // The walk has to come before kDestroy, as it reads the chains that the destructor takes down.
  // It can still add findings, so the log must outlive the table.
  if (buckets >= 0) {
    checkAllChains(walkFrom(0, 0));
  }
  call(Op::kDestroy);
}

std::optional<std::int32_t> RemoteTable::call(Op op, std::string_view key,
                                              std::int32_t argument) const {
  const std::optional<Reply> reply = request(op, key, argument);
  if (!reply) {
    return std::nullopt;
  }
  return reply->value;
}

std::optional<Reply> RemoteTable::request(Op op, std::string_view key,
                                          std::int32_t argument) const {
  // Returning nothing here makes the caller answer from the model, just as when the host gives no
  // reply. The length test also bounds the copy into the request below.
  if (host == nullptr || key.size() > hostproto::kMaxKeyBytes) {
    return std::nullopt;
  }
  Request request;
  request.op = op;
  request.table = number;
  request.argument = argument;
  request.keyLength = static_cast<std::uint16_t>(key.size());
  if (!key.empty()) {  // an empty view may have no data at all
    std::memcpy(request.key, key.data(), key.size());
  }
  return host->call(request);
}

bool RemoteTable::callForBool(bool standIn, Op op, std::string_view key,
                              std::int32_t argument) const {
  const std::optional<std::int32_t> value = call(op, key, argument);
  // A reply of 0 is a real false; standIn counts only when there is no reply at all.
  return value ? *value != 0 : standIn;
}

void RemoteTable::finding(const std::string& line) const {
  // Without a host the log stays untouched. When a host stops replying no test is needed, because
  // the callers then compare the model's answer with the model itself.
  if (host != nullptr) {
    findings.lines.push_back(line);
  }
}

std::optional<Reply> RemoteTable::walkFrom(std::int32_t bucket,
                                           std::size_t node) const {
  unsigned char first[2];
  hostproto::putU16(first, static_cast<std::uint16_t>(node));
  // The node index travels as two bytes in place of a key, and the bucket as the argument. The
  // length is given outright because the bytes may be zero, as both are for node 0.
  return request(Op::kWalk,
                 std::string_view(reinterpret_cast<const char*>(first), 2),
                 bucket);
}

namespace {

// The pages of a walk's reply; false when it is no walk.
bool pagesOf(const Reply& reply, std::int32_t& buckets, std::int32_t& size,
             std::vector<hostproto::WalkPage>& pages) {
  return hostproto::decodeWalk(
      reinterpret_cast<const unsigned char*>(reply.text), reply.textLength,
      buckets, size, pages);
}

}  // namespace

std::optional<std::vector<chainwalk::WalkedChain>> RemoteTable::walkAll(
    const Reply& first, std::int32_t& size) const {
  std::vector<chainwalk::WalkedChain> chains;
  std::size_t lastTotal = 0;
  std::int32_t count = -1;
  std::optional<Reply> reply = first;
  for (bool firstReply = true; reply; firstReply = false) {
    std::int32_t bucketsNow = 0;
    std::int32_t sizeNow = 0;
    std::vector<hostproto::WalkPage> pages;
    // Refusing an empty reply keeps chains.back() valid below and stops a walk that gets no
    // further from asking forever.
    if (!pagesOf(*reply, bucketsNow, sizeNow, pages) || pages.empty()) {
      return std::nullopt;
    }
    // The bucket count and size are taken from the first reply alone; later replies are read just
    // for their pages.
    if (firstReply) {
      count = bucketsNow;
      size = sizeNow;
      if (count < 1 || count > kMaxWalkedBuckets) {
        return std::nullopt;
      }
    }
    for (hostproto::WalkPage& page : pages) {
      // A page either opens the next bucket in order or carries on the last chain where it
      // stopped. With buckets 0 and 1 held and 5 nodes of bucket 1, the page may be bucket 2 from
      // node 0, or bucket 1 from node 5 with at least one node.
      const bool starts = page.first == 0 &&
                          page.chain.bucket == static_cast<int>(chains.size());
      const bool goesOn =
          !chains.empty() && page.chain.bucket == chains.back().bucket &&
          page.first == chains.back().nodes.size() && !page.chain.nodes.empty();
      if (page.of != hostproto::PageOf::kBucket || !(starts || goesOn)) {
        return std::nullopt;
      }
      if (starts) {
        chains.push_back(std::move(page.chain));
      } else {
        std::move(page.chain.nodes.begin(), page.chain.nodes.end(),
                  std::back_inserter(chains.back().nodes));
      }
      // After the loop this is the full length of the last chain held, as its page gave it.
      lastTotal = page.total;
    }
    // An unfinished chain comes before the next bucket. If the last chain holds 4 of 9 nodes, the
    // request is for its node 4; if it is complete and 2 of 3 buckets are held, it is for bucket 2
    // from node 0.
    if (chains.back().nodes.size() < lastTotal) {
      reply = walkFrom(chains.back().bucket, chains.back().nodes.size());
    } else if (static_cast<std::int32_t>(chains.size()) < count) {
      reply = walkFrom(static_cast<std::int32_t>(chains.size()), 0);
    } else {
      return chains;
    }
  }
  // Reached when a further request got no reply: the chains gathered so far are dropped, not
  // checked as if they were the whole table.
  return std::nullopt;
}

std::optional<chainwalk::WalkedChain> RemoteTable::walkChain(
    const Reply& first, hostproto::PageOf& of) const {
  std::optional<chainwalk::WalkedChain> chain;
  std::size_t total = 0;
  std::optional<Reply> reply = first;
  while (reply) {
    std::int32_t bucketsNow = 0;
    std::int32_t size = 0;
    std::vector<hostproto::WalkPage> pages;
    if (!pagesOf(*reply, bucketsNow, size, pages) || pages.empty()) {
      return std::nullopt;
    }
    hostproto::WalkPage& page = pages.front();
    // The first page settles what kind of answer this is and how long the chain should be. Later
    // pages must continue the same bucket at the next node and bring at least one, so each request
    // makes progress.
    if (!chain) {
      of = page.of;
      if (page.first != 0) {
        return std::nullopt;
      }
      chain = std::move(page.chain);
      total = page.total;
    } else if (page.of != hostproto::PageOf::kBucket ||
               page.chain.bucket != chain->bucket ||
               page.first != chain->nodes.size() || page.chain.nodes.empty()) {
      return std::nullopt;
    } else {
      std::move(page.chain.nodes.begin(), page.chain.nodes.end(),
                std::back_inserter(chain->nodes));
    }
    // Without a bucket of the table there is nothing more to ask for, so such an answer is
    // returned after its first page.
    if (of != hostproto::PageOf::kBucket || chain->nodes.size() >= total) {
      return chain;
    }
    reply = walkFrom(chain->bucket, chain->nodes.size());
  }
  return std::nullopt;
}

void RemoteTable::report(const std::vector<std::string>& found,
                         const std::vector<std::string>& aboutLinks) const {
  for (const std::string& line : found) {
    // The text is the identity of a finding: a fault met again on a later walk gives the same line
    // and is skipped.
    if (!reported.insert(line).second) {
      continue;
    }
    finding(line);
    // Repeats the host test of finding(), so a line enters aboutLinks only if it has also entered
    // lines.
    if (host != nullptr && std::find(aboutLinks.begin(), aboutLinks.end(),
                                     line) != aboutLinks.end()) {
      findings.aboutLinks.push_back(line);
    }
  }
}

void RemoteTable::checkChainOf(const std::string& key,
                               const std::optional<Reply>& reply) {
  if (buckets < 0 || !reply) {
    return;
  }
  hostproto::PageOf of = hostproto::PageOf::kBucket;
  const std::optional<chainwalk::WalkedChain> chain = walkChain(*reply, of);
  if (!chain) {
    return;
  }
  if (of == hostproto::PageOf::kNoHashFunction) {
    // No chain the key is known to belong to: every chain is walked, so
    // that a link this operation broke is seen now, before a later one
    // trips on it.
    checkAllChains(walkFrom(0, 0));
    return;
  }
  // The key gets no entry in homes here, as the number given is not a bucket of the table.
  if (of == hostproto::PageOf::kNoBucket) {
    report({"hashFunction(" + quoted(key) + ", " + std::to_string(buckets) +
            ") is " + std::to_string(chain->bucket) + ", outside the table's " +
            std::to_string(buckets) + " buckets"});
    return;
  }
  // Recorded before the check, so that the check knows this key's bucket too. A later delete does
  // not remove the entry.
  homes[key] = chain->bucket;
  chaincheck::Expected expected;
  expected.model = contentsKnown ? &model : nullptr;
  expected.homes = &homes;
  expected.brokenBuckets = &brokenBuckets;
  expected.buckets = buckets;
  std::vector<std::string> aboutLinks;
  expected.aboutLinks = &aboutLinks;
  // The flag is false and no size is passed because one chain cannot show what the rest of the
  // table holds; checkAllChains passes true and the size.
  report(chaincheck::checkChains({*chain}, false, expected), aboutLinks);
}

void RemoteTable::checkAllChains(const std::optional<Reply>& first,
                                 std::string_view listing) const {
  if (buckets < 0 || !first) {
    return;
  }
  std::int32_t size = -1;
  const std::optional<std::vector<chainwalk::WalkedChain>> chains =
      walkAll(*first, size);
  if (!chains) {
    return;
  }
  chaincheck::Expected expected;
  expected.model = contentsKnown ? &model : nullptr;
  expected.homes = &homes;
  expected.brokenBuckets = &brokenBuckets;
  // Counts the chains of this walk, whereas checkChainOf uses the count read when the table was
  // built.
  expected.buckets = static_cast<int>(chains->size());
  expected.size = size;
  std::vector<std::string> aboutLinks;
  expected.aboutLinks = &aboutLinks;
  report(chaincheck::checkChains(*chains, true, expected), aboutLinks);
  if (!listing.empty()) {
    report(chaincheck::checkListing(listing, *chains));
  }
}

bool RemoteTable::insertKeyVal(std::string key, int value) {
  // Looked up before the request, so isNew describes the table as it was before the insert.
  const auto present = model.find(key);
  const bool isNew = present == model.end();
  const std::optional<Reply> answer = request(Op::kInsertKeyVal, key, value);
  const bool result = answer ? answer->value != 0 : isNew;
  if (result != isNew) {
    finding(quoted(key) +
            (isNew ? " was not in the table" : " was in the table") +
            ", but insertKeyVal(" + quoted(key) + ", " + std::to_string(value) +
            ") returned " + word(result));
  }
  // The model follows what a sound table would do, whatever the host returned. After inserting a
  // key with 5 and again with 7, it holds 7 and the second call is expected to return false.
  if (isNew) {
    model.emplace(key, value);
  } else {
    present->second = value;
  }
  // The reply shows the chain after the insert, so the model must be updated first, or the new key
  // would look like one that does not belong.
  checkChainOf(key, answer);
  return result;
}

bool RemoteTable::deleteKey(std::string key) {
  const auto present = model.find(key);
  const bool wasThere = present != model.end();
  const std::optional<Reply> answer = request(Op::kDeleteKey, key, 0);
  const bool result = answer ? answer->value != 0 : wasThere;
  if (result != wasThere) {
    finding(
        quoted(key) +
        (wasThere ? " was inserted and not deleted" : " was not in the table") +
        ", but deleteKey(" + quoted(key) + ") returned " + word(result));
  }
  if (wasThere) {
    model.erase(present);
  }
  // Comes after the erase for the same reason as in insertKeyVal: the chain is compared with what
  // should be left.
  checkChainOf(key, answer);
  return result;
}

int RemoteTable::getValue(std::string key) const {
  const auto present = model.find(key);
  const int expected = present == model.end() ? -1 : present->second;
  const int result = call(Op::kGetValue, key).value_or(expected);
  // Presence is tested apart from the value because -1 may also be stored: a key that holds -1 is
  // expected to give -1.
  if (present == model.end() && result != -1) {
    finding(quoted(key) + " is not in the table, but getValue(" + quoted(key) +
            ") is " + std::to_string(result));
  } else if (present != model.end() && result != present->second) {
    finding(quoted(key) + " holds " + std::to_string(present->second) +
            ", but getValue(" + quoted(key) + ") is " + std::to_string(result));
  }
  return result;
}

bool RemoteTable::containsKey(std::string key) const {
  const bool present = model.find(key) != model.end();
  const bool result = callForBool(present, Op::kContainsKey, key);
  if (result != present) {
    finding(quoted(key) +
            (present ? " was inserted and not deleted"
                     : " was deleted or never inserted") +
            ", but containsKey(" + quoted(key) + ") is " + word(result));
  }
  return result;
}

bool RemoteTable::isEmpty() const {
  const bool result = callForBool(model.empty(), Op::kIsEmpty);
  if (result != model.empty()) {
    finding("the table holds " + std::to_string(model.size()) +
            " keys, but isEmpty() is " + word(result));
  }
  return result;
}

int RemoteTable::getSize() const {
  const int result =
      call(Op::kGetSize).value_or(static_cast<int>(model.size()));
  // A negative answer is caught before the cast, which would turn it into a huge unsigned number.
  if (result < 0 || static_cast<std::size_t>(result) != model.size()) {
    finding("the table holds " + std::to_string(model.size()) +
            " keys, but getSize() is " + std::to_string(result));
  }
  return result;
}

void RemoteTable::printMe() const {
  const std::optional<Reply> answer = request(Op::kPrintMe, {}, 0);
  if (answer && host != nullptr) {
    // The listing is fetched before the walk sends further requests, since it belongs to the last
    // call only. The temporary string lives until checkAllChains returns, so the view of it stays
    // valid.
    checkAllChains(answer, host->listing());
  }
}

float RemoteTable::loadFactor() const {
  const std::optional<std::int32_t> answer = call(Op::kLoadFactor);
  if (!answer) {
    return 0;  // only the part's own checks read it, and they are not shown
  }
  // The reply's integer carries the bits of the float, not a rounded number: 1056964608
  // (0x3F000000) becomes 0.5.
  const auto bits = static_cast<std::uint32_t>(*answer);
  float load = 0;
  std::memcpy(&load, &bits, sizeof load);
  return load;
}

void RemoteTable::rehashIntoNew(RemoteTable* other) {
  // A rehash into itself must stop here, or the clear below would empty the model of the very
  // table that was to receive the keys.
  if (other == nullptr || other == this) {
    return;
  }
  call(Op::kRehashIntoNew, {}, static_cast<std::int32_t>(other->number));
  // Every key moves, and a key that both hold takes this table's value.
  for (auto& entry : model) {
    // If this table holds a=1 and b=2 and the other holds b=9, the other is then expected to hold
    // a=1 and b=2.
    other->model[entry.first] = entry.second;
  }
  model.clear();
  // Reads this table's flag before the next line clears it: the other's contents are known only if
  // both tables' were. The flag governs the chain checks alone; answers such as getSize() are
  // still compared with the model.
  other->contentsKnown = other->contentsKnown && contentsKnown;
  contentsKnown = false;
  if (other->buckets >= 0) {
    other->checkAllChains(other->walkFrom(0, 0));
  }
  if (buckets >= 0) {
    checkAllChains(walkFrom(0, 0));
  }
}

bool RemoteTable::testLinks() const {
  const std::optional<Reply> answer = request(Op::kTestLinks, {}, 0);
  // The reply carries the first pages of a walk beside the table's own verdict. That verdict is
  // returned unchanged whatever the walk finds.
  checkAllChains(answer);
  return answer ? answer->value != 0 : true;
}
