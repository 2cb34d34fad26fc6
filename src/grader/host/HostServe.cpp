// The grader's requests served on the table's side (TableSide.h): the
// tables a host holds, each operation as the suite calls it, and the walks
// of their chains, with their containers and the protocol's writer. No
// header of the table's is included, so this is compiled once for every
// table and cached; what depends on the table's types is in TableHost.cpp.
#include "HostServe.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "ChainFollow.h"
#include "ChainWalk.h"
#include "HostProtocol.h"
#include "TableSide.h"

namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;
using hostproto::Status;
using tableside::setText;
using tableside::Table;

struct TableEnd {
  void operator()(Table* table) const { tableside::destroyTable(table); }
};
using HeldTable = std::unique_ptr<Table, TableEnd>;

// A node of a table read through the table's side, for followChain().
struct SideNodes {
  Table& table;
  int buckets;

  static const tableside::Node* next(const tableside::Node& node) {
    return tableside::nextOf(node);
  }
  static const tableside::Node* prev(const tableside::Node& node) {
    return tableside::prevOf(node);
  }
  static const std::string& key(const tableside::Node& node) {
    return tableside::keyOf(node);
  }
  static int value(const tableside::Node& node) {
    return tableside::valueOf(node);
  }
  std::optional<int> home(const std::string& key) const {
    int bucket = 0;
    if (!tableside::homeOf(table, key, buckets, bucket)) {
      return std::nullopt;
    }
    return bucket;
  }
};

class Host {
 public:
  Reply serve(const Request& request) {
    Reply reply;
    try {
      reply.value = apply(request, reply);
    } catch (const std::bad_alloc&) {
      reply = Reply{};
      reply.status = Status::kOutOfMemory;
    } catch (...) {
      reply = Reply{};
      reply.status = Status::kException;
      tableside::describeCurrentException(reply);
    }
    return reply;
  }

  void destroyAll() {
    for (auto& table : tables) {
      table.reset();
    }
  }

 private:
  std::int32_t apply(const Request& request, Reply& reply) {
    const std::string key(request.key, request.keyLength);
    if (request.op == Op::kBuild) {
      for (std::uint32_t i = 0; i < hostproto::kMaxTables; ++i) {
        if (!tables[i]) {
          tables[i] = HeldTable(tableside::makeTable(request.argument));
          built[i] = request.argument;
          const hostproto::WalkWriter walk(
              text(reply), tableside::bucketCount(*tables[i], built[i]), -1);
          reply.textLength = static_cast<std::uint16_t>(walk.bytes());
          return static_cast<std::int32_t>(i);
        }
      }
      return refuse(reply, "too many tables");
    }
    Table* table = find(request.table);
    if (table == nullptr) {
      return refuse(reply, "no such table");
    }
    const Table& view = *table;
    switch (request.op) {
      case Op::kDestroy:
        tables[request.table].reset();
        return 0;
      case Op::kInsertKeyVal: {
        const bool isNew =
            tableside::insertKeyVal(*table, key, request.argument);
        walkChainOf(*table, built[request.table], key, reply);
        return isNew ? 1 : 0;
      }
      case Op::kDeleteKey: {
        const bool wasThere = tableside::deleteKey(*table, key);
        walkChainOf(*table, built[request.table], key, reply);
        return wasThere ? 1 : 0;
      }
      case Op::kGetValue:
        return tableside::getValue(view, key);
      case Op::kContainsKey:
        return tableside::containsKey(view, key) ? 1 : 0;
      case Op::kGetSize:
        return tableside::getSize(view);
      case Op::kIsEmpty:
        return tableside::isEmpty(view) ? 1 : 0;
      case Op::kLoadFactor: {
        const float load = tableside::loadFactor(view);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &load, sizeof bits);
        return static_cast<std::int32_t>(bits);
      }
      case Op::kPrintMe:
        tableside::printMe(view);
        walkAll(*table, built[request.table], 0, 0, reply);
        return 0;
      case Op::kTestLinks: {
        const bool sound = tableside::testLinks(view);
        walkAll(*table, built[request.table], 0, 0, reply);
        return sound ? 1 : 0;
      }
      case Op::kWalk:
        walkAll(*table, built[request.table], request.argument,
                request.keyLength == 2
                    ? hostproto::getU16(
                          reinterpret_cast<const unsigned char*>(request.key))
                    : 0,
                reply);
        return 0;
      case Op::kRehashIntoNew: {
        const auto other = static_cast<std::uint32_t>(request.argument);
        Table* into = find(other);
        if (into == nullptr || other == request.table) {
          return refuse(reply, "no such table to rehash into");
        }
        tableside::rehashIntoNew(*table, *into);
        return 0;
      }
      default:
        return refuse(reply, "unknown operation");
    }
  }

  static unsigned char* text(Reply& reply) {
    return reinterpret_cast<unsigned char*>(reply.text);
  }

  static chainwalk::WalkedChain readChain(Table& table, int bucket,
                                          int buckets) {
    const SideNodes nodes{table, buckets};
    return chainfollow::followChain(bucket, tableside::headOf(table, bucket),
                                    nodes);
  }

  // The walk of every chain from node `firstNode` of bucket `firstBucket`,
  // with getSize(), as the reply's text, as far as it fits.
  static void walkAll(Table& table, int built, int firstBucket,
                      std::size_t firstNode, Reply& reply) {
    const int buckets = tableside::bucketCount(table, built);
    hostproto::WalkWriter walk(text(reply), buckets,
                               buckets < 0 ? -1 : tableside::getSize(table));
    for (int bucket = firstBucket; bucket >= 0 && bucket < buckets; ++bucket) {
      if (!walk.add(readChain(table, bucket, buckets),
                    bucket == firstBucket ? firstNode : 0)) {
        break;
      }
    }
    reply.textLength = static_cast<std::uint16_t>(walk.bytes());
  }

  // The walk of the chain that the table's own hashFunction gives `key`, as
  // the reply's text: one page, which says so when that is no bucket of the
  // table or when the table has no hashFunction. A negative result is no
  // bucket: its chain is never read.
  static void walkChainOf(Table& table, int built, const std::string& key,
                          Reply& reply) {
    const int buckets = tableside::bucketCount(table, built);
    hostproto::WalkWriter walk(text(reply), buckets, -1);
    if (buckets >= 0) {
      int home = 0;
      chainwalk::WalkedChain none;
      if (!tableside::homeOf(table, key, buckets, home)) {
        walk.add(none, 0, hostproto::PageOf::kNoHashFunction);
      } else if (home < 0 || home >= buckets) {
        none.bucket = home;
        walk.add(none, 0, hostproto::PageOf::kNoBucket);
      } else {
        walk.add(readChain(table, home, buckets), 0);
      }
    }
    reply.textLength = static_cast<std::uint16_t>(walk.bytes());
  }

  Table* find(std::uint32_t number) const {
    return number < hostproto::kMaxTables ? tables[number].get() : nullptr;
  }

  static std::int32_t refuse(Reply& reply, const char* why) {
    reply.status = Status::kRefused;
    setText(reply, why);
    return 0;
  }

  HeldTable tables[hostproto::kMaxTables];
  // The bucket count each table was built with.
  int built[hostproto::kMaxTables] = {};
};

Host& host() {
  // Never destroyed: destroyTables() ends the tables while the host still
  // runs, and a table's static destructors may outlive any order of ours.
  static auto* only = new Host;
  return *only;
}

}  // namespace

namespace tableside {

Reply serve(const Request& request) { return host().serve(request); }

void destroyTables() { host().destroyAll(); }

}  // namespace tableside
