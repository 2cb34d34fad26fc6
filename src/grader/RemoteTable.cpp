/*
 * Turns table operations into requests to the host, compares the replies with a local model, and
 * walks the table's chains to check them. An operation passes through call or callForBool to
 * request, which returns nothing when there is no host or no reply; the operation then uses the
 * model's answer, so no mismatch is noted. Inserts and deletes update the model first and check
 * the touched chain after, because the chain check reads the model. Whole-table checks run on
 * printMe, testLinks, rehashIntoNew and destruction.
 */
#include "RemoteTable.h"

#include <cstring>
#include <iostream>
#include <utility>

#include "ChainCheck.h"

namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;
using hostproto::Status;

// Each table copies this pointer when it is built, so a later change affects only tables built
// after it.
RemoteHost* runningHost = nullptr;

// A walk of more buckets than this is no walk of a table of the suite's.
constexpr int kMaxWalkedBuckets = 4096;

using chaincheck::quoted;

// Says once, on standard error, that the table is graded by its answers.
void sayChainsUnreadable() {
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

RemoteHost* RemoteHost::current() { return runningHost; }

void RemoteHost::setCurrent(RemoteHost* host) { runningHost = host; }

// Gives the call as a person would write it: a kInsertKeyVal request with argument 5 reads as
// insertKeyVal, the quoted key, then 5. An op without a case gives an empty string.
std::string describeRequest(const Request& request) {
  const std::string key =
      quoted(std::string_view(request.key, request.keyLength));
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
    case Op::kChainBuckets:
    case Op::kChainPage:
      return "the grader's walk of the chains";
    case Op::kChainOfKey:
      return "the grader's walk of the chain of " + key + " (hashFunction(" +
             key + "))";
    default:
      return {};
  }
}

// The build request goes out while number is still 0; the reply's value becomes the number that
// every later request of this table carries. A missing or negative bucket count leaves buckets
// below 0, which turns both chain checks off for the table's whole life. Only a negative count
// that the host really sent is announced, not a missing reply.
RemoteTable::RemoteTable(int _maxBuckets, bool /*_debug*/)
    : host(RemoteHost::current()) {
  const std::optional<std::int32_t> built = call(Op::kBuild, {}, _maxBuckets);
  number = static_cast<std::uint32_t>(built.value_or(0));
  if (built) {
    const std::optional<std::int32_t> count = call(Op::kChainBuckets);
    buckets = count.value_or(-1);
    if (count && *count < 0) {
      sayChainsUnreadable();
    }
  }
}

RemoteTable::~RemoteTable() {
  // Has to come before kDestroy, as the walk asks the host about a table that must still exist
  // there.
  checkAllChains();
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
  // A key that is too long is never sent, and the caller sees the same empty result as from an
  // ended host. The test stands before the narrowing to 16 bits and the copy into the request,
  // which both rely on it.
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
  return value ? *value != 0 : standIn;
}

void RemoteTable::finding(const std::string& line) const {
  if (host != nullptr) {
    host->finding(line);
  }
}

// Collects one chain page by page. The first request names a key or a bucket, depending on op;
// later ones are always kChainPage. Gives nothing when a reply is missing, cannot be decoded or
// makes no progress. When outside is set the chain still comes back, so the caller can read its
// bucket, but its nodes are not a full chain.
std::optional<chainwalk::WalkedChain> RemoteTable::walk(Op op,
                                                        std::string_view key,
                                                        std::int32_t bucket,
                                                        bool& outside) const {
  chainwalk::WalkedChain chain;
  std::size_t total = 0;
  std::string from(2, '\0');  // a page's first node, for kChainPage
  std::optional<Reply> reply =
      request(op, op == Op::kChainPage ? from : key, bucket);
  while (reply) {
    const std::size_t before = chain.nodes.size();
    if (!hostproto::decodePage(
            reinterpret_cast<const unsigned char*>(reply->text),
            reply->textLength, chain, total, outside)) {
      return std::nullopt;
    }
    if (outside || chain.nodes.size() == total) {
      return chain;
    }
    if (chain.nodes.size() == before) {
      return std::nullopt;  // a page without a node would never end
    }
    unsigned char position[2];
    // The next page starts at the count of nodes held so far: with 40 of 100 nodes read, the
    // request carries position 40 in its two-byte key. It asks by chain.bucket, so a walk that
    // began from a key goes on by bucket.
    hostproto::putU16(position, static_cast<std::uint16_t>(chain.nodes.size()));
    from.assign(reinterpret_cast<const char*>(position), 2);
    reply = request(Op::kChainPage, from, chain.bucket);
  }
  return std::nullopt;
}

// The same fault is met again by each later check of the chains, so a line passes only the first
// time it is inserted into reported. Findings about wrong answers bypass this and are noted each
// time.
void RemoteTable::report(const std::vector<std::string>& findings) const {
  for (const std::string& line : findings) {
    if (reported.insert(line).second) {
      finding(line);
    }
  }
}

void RemoteTable::checkChainOf(const std::string& key) {
  if (buckets < 0) {
    return;
  }
  bool outside = false;
  const std::optional<chainwalk::WalkedChain> chain =
      walk(Op::kChainOfKey, key, 0, outside);
  if (!chain) {
    return;
  }
  if (outside) {
    // A bucket of -1 is a table without a hashFunction: no chain to walk.
    if (chain->bucket != -1) {
      report({"hashFunction(" + quoted(key) + ", " + std::to_string(buckets) +
              ") is " + std::to_string(chain->bucket) +
              ", outside the table's " + std::to_string(buckets) + " buckets"});
    }
    return;
  }
  // Stored before the check, which reads homes through the pointer below; the bucket also stays
  // known for later checks of all chains.
  homes[key] = chain->bucket;
  chaincheck::Expected expected;
  // A null model tells the check that the contents cannot be compared, as after a rehash out of
  // this table.
  expected.model = contentsKnown ? &model : nullptr;
  expected.homes = &homes;
  expected.buckets = buckets;
  report(chaincheck::checkChains({*chain}, false, expected));
}

void RemoteTable::checkAllChains(std::string_view listing) const {
  if (buckets < 0) {
    return;
  }
  // The count is asked for afresh, and the loop and the check use it instead of the stored
  // buckets, which here only says whether the chains can be read.
  const std::optional<std::int32_t> count = call(Op::kChainBuckets);
  if (!count || *count < 1 || *count > kMaxWalkedBuckets) {
    return;
  }
  std::vector<chainwalk::WalkedChain> chains;
  for (std::int32_t bucket = 0; bucket < *count; ++bucket) {
    bool outside = false;
    std::optional<chainwalk::WalkedChain> chain =
        walk(Op::kChainPage, {}, bucket, outside);
    if (!chain || outside) {
      // One unread chain drops the whole check without a finding, since keys in it would otherwise
      // seem to be missing from the table.
      return;
    }
    chains.push_back(std::move(*chain));
  }
  chaincheck::Expected expected;
  expected.model = contentsKnown ? &model : nullptr;
  expected.homes = &homes;
  expected.buckets = *count;
  expected.size = call(Op::kGetSize).value_or(-1);
  report(chaincheck::checkChains(chains, true, expected));
  if (!listing.empty()) {
    report(chaincheck::checkListing(listing, chains));
  }
}

bool RemoteTable::insertKeyVal(std::string key, int value) {
  const auto present = model.find(key);
  const bool isNew = present == model.end();
  const std::optional<std::int32_t> answer =
      call(Op::kInsertKeyVal, key, value);
  const bool result = answer ? *answer != 0 : isNew;
  if (result != isNew) {
    finding(quoted(key) +
            (isNew ? " was not in the table" : " was in the table") +
            ", but insertKeyVal(" + quoted(key) + ", " + std::to_string(value) +
            ") returned " + word(result));
  }
  // Follows isNew and not the table's answer, so one wrong return value does not spoil the model
  // for later comparisons. Inserting a key with 1 and then 2 expects true, then false, and leaves
  // 2 in the model.
  if (isNew) {
    model.emplace(key, value);
  } else {
    present->second = value;
  }
  checkChainOf(key);
  return result;
}

bool RemoteTable::deleteKey(std::string key) {
  const auto present = model.find(key);
  const bool wasThere = present != model.end();
  // The model is asked before the call and changed after it, so wasThere describes the table as it
  // stood before the deletion.
  const bool result = callForBool(wasThere, Op::kDeleteKey, key);
  if (result != wasThere) {
    finding(
        quoted(key) +
        (wasThere ? " was inserted and not deleted" : " was not in the table") +
        ", but deleteKey(" + quoted(key) + ") returned " + word(result));
  }
  if (wasThere) {
    model.erase(present);
  }
  checkChainOf(key);
  return result;
}

int RemoteTable::getValue(std::string key) const {
  const auto present = model.find(key);
  // An absent key is expected to give -1. A key stored with the value -1 gives the same answer, so
  // only containsKey can tell the two apart.
  const int expected = present == model.end() ? -1 : present->second;
  const int result = call(Op::kGetValue, key).value_or(expected);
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
  if (result < 0 || static_cast<std::size_t>(result) != model.size()) {
    finding("the table holds " + std::to_string(model.size()) +
            " keys, but getSize() is " + std::to_string(result));
  }
  return result;
}

void RemoteTable::printMe() const {
  // Tests that a reply came, not its value, so a reply of 0 still leads to the check of the
  // listing against the chains.
  if (call(Op::kPrintMe) && host != nullptr) {
    checkAllChains(host->listing());
  }
}

float RemoteTable::loadFactor() const {
  const std::optional<std::int32_t> answer = call(Op::kLoadFactor);
  if (!answer) {
    return 0;  // only the part's own checks read it, and they are not shown
  }
  // The reply carries the float's bits in an integer, so they are copied and not converted:
  // 1065353216 (0x3F800000) becomes 1.0. A numeric cast would give about a billion instead.
  const auto bits = static_cast<std::uint32_t>(*answer);
  float load = 0;
  std::memcpy(&load, &bits, sizeof load);
  return load;
}

void RemoteTable::rehashIntoNew(RemoteTable* other) {
  // Returns before anything is sent. Rehashing into itself would also empty the model through the
  // clear below.
  if (other == nullptr || other == this) {
    return;
  }
  call(Op::kRehashIntoNew, {}, static_cast<std::int32_t>(other->number));
  // Every key moves, and a key that both hold takes this table's value.
  for (auto& entry : model) {
    // With a=1 here and a=5, b=2 in other, other's model ends as a=1, b=2.
    other->model[entry.first] = entry.second;
  }
  model.clear();
  // Reads this table's flag before the next line clears it; swapped, other would always lose its
  // known contents. From here on this table's chains are checked without the model, though its
  // answers are still compared with the now empty one.
  other->contentsKnown = other->contentsKnown && contentsKnown;
  contentsKnown = false;
  other->checkAllChains();
  checkAllChains();
}

bool RemoteTable::testLinks() const {
  // The table's verdict goes back to the caller without a finding, even when false; the walk that
  // follows is the grader's separate look at the same links. Without a reply the verdict is true.
  const bool sound = callForBool(true, Op::kTestLinks);
  checkAllChains();
  return sound;
}
