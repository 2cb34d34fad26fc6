// SymbolTable against std::unordered_map<std::string, int> at the same fixed
// bucket count, over table sizes, load factors, key lengths and operations.
//
// Each benchmark iteration is one pass of N operations over a random order of
// keys. In the independent mode the next key is known in advance, so the CPU
// overlaps the operations; in the dependent mode the next key's position is
// computed from the previous result, so each operation waits for the last one
// and the figure is its latency, which is what a chained table pays for.
//
// Three tables run each workload: SymbolTable; std::unordered_map behind the
// same interface (key by value, a call that is not inlined), the fair
// comparison; and std::unordered_map called directly. They run side by side:
// each iteration makes one pass on each, back to back, and the ratios of a
// run (SymbolTable's time over each other table's) are taken over passes
// made moments apart. On a shared machine another tenant's load on the
// shared cache and the memory bus changes these timings by up to a factor
// of two within minutes; paired passes see the same load, where separate
// benchmarks would each see whatever load their turn fell on. After the
// runs a table of the ratios is printed.
//
// What keeps the figures about the tables: the keys are read from copies laid
// out in the order of use, the heap is touched once before any key is made
// and merged before each run, so that no run pays for page faults or for
// free-list pieces that an earlier run left, and each run of a workload
// shifts its tables by 16 bytes against the last (see HeapPhase). Run with
// repetitions (--benchmark_repetitions=5) and the ratio table uses each
// workload's median ratio.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "SummaryRuns.h"
#include "SymbolTable.h"

namespace {

enum class Op { kInsert, kHit, kMiss, kUpdate, kDelete };
enum class Mode { kIndependent, kDependent };

const char* opName(Op op) {
  switch (op) {
    case Op::kInsert:
      return "insert";
    case Op::kHit:
      return "lookup_hit";
    case Op::kMiss:
      return "lookup_miss";
    case Op::kUpdate:
      return "update";
    case Op::kDelete:
      return "delete";
  }
  return "";
}

// The key sets of one workload. `present` holds the keys to store, in the
// order they are inserted; `order` is a random order of their positions. The
// operations visit keys in that order, and to keep the harness off the
// critical path they read them from copies laid out in that order:
// `presentInOrder[i]` is `present[order[i]]`, and `absentInOrder` holds keys
// of the same lengths that are never stored, for misses. Read in sequence,
// those copies stream from memory ahead of use, so a dependent operation
// waits for the table and not for its key.
struct Keys {
  std::vector<std::string> present;
  std::vector<std::uint32_t> order;
  std::vector<std::string> presentInOrder;
  std::vector<std::string> absentInOrder;
};

// Draws distinct random keys. The set that tells them apart lives in an
// arena of its own and is freed in one piece, so the keys lie side by side
// in the heap: a set of copies allocated between them would leave, once
// freed, millions of small holes that later tables would be built in.
const Keys& keysFor(std::size_t n, bool longKeys) {
  static std::map<std::pair<std::size_t, bool>, Keys> cache;
  Keys& keys = cache[{n, longKeys}];
  if (!keys.present.empty()) {
    return keys;
  }
  std::mt19937_64 rng(n * 2 + (longKeys ? 1 : 0));
  const std::size_t shortest = longKeys ? 24 : 4;
  const std::size_t longest = longKeys ? 40 : 10;
  keys.present.reserve(n);  // no reallocation: the set views these strings
  keys.absentInOrder.reserve(n);
  keys.order.reserve(n);
  std::pmr::monotonic_buffer_resource arena(n * 2 * 64);
  std::pmr::unordered_set<std::string_view> seen(&arena);
  seen.reserve(n * 2);
  std::string candidate;
  auto draw = [&](std::vector<std::string>& into) {
    do {
      candidate.resize(shortest + rng() % (longest - shortest + 1));
      for (char& c : candidate) {
        c = static_cast<char>('a' + rng() % 26);
      }
    } while (seen.count(candidate) != 0);
    into.push_back(candidate);
    seen.insert(into.back());
  };
  for (std::size_t i = 0; i < n; ++i) {
    draw(keys.present);
    draw(keys.absentInOrder);  // no stored twin: any order is the order of use
    keys.order.push_back(static_cast<std::uint32_t>(i));
  }
  std::shuffle(keys.order.begin(), keys.order.end(), rng);
  keys.presentInOrder.reserve(n);
  for (const std::uint32_t k : keys.order) {
    keys.presentInOrder.push_back(keys.present[k]);
  }
  return keys;
}

// The bucket count std::unordered_map picks for `buckets`: both tables use it.
std::size_t stdBucketCount(std::size_t buckets) {
  std::unordered_map<std::string, int> probe;
  probe.max_load_factor(1e9F);
  probe.rehash(buckets);
  return probe.bucket_count();
}

// SymbolTable itself: the key is copied once, into the by-value parameter of
// each operation, as it is for StdTable below.
class SymtabTable {
 public:
  explicit SymtabTable(std::size_t buckets)
      : table(static_cast<int>(buckets), false) {}
  bool insertKeyVal(const std::string& key, int value) {
    return table.insertKeyVal(key, value);
  }
  int getValue(const std::string& key) { return table.getValue(key); }
  bool deleteKey(const std::string& key) { return table.deleteKey(key); }

 private:
  SymbolTable table;
};

// std::unordered_map with SymbolTable's interface: keys by value, calls kept
// out of line as SymbolTable's are (they live in another translation unit).
class StdTable {
 public:
  explicit StdTable(std::size_t buckets) {
    map.max_load_factor(1e9F);  // never grows: the bucket count stays fixed
    map.rehash(buckets);
  }
  [[gnu::noinline]] bool insertKeyVal(std::string key, int value) {
    return map.insert_or_assign(std::move(key), value).second;
  }
  [[gnu::noinline]] int getValue(std::string key) {
    const auto it = map.find(key);
    return it == map.end() ? -1 : it->second;
  }
  [[gnu::noinline]] bool deleteKey(std::string key) {
    return map.erase(key) != 0;
  }

 private:
  std::unordered_map<std::string, int> map;
};

// std::unordered_map used as one would use it directly: keys by reference,
// everything inlined.
class DirectTable {
 public:
  explicit DirectTable(std::size_t buckets) {
    map.max_load_factor(1e9F);
    map.rehash(buckets);
  }
  bool insertKeyVal(const std::string& key, int value) {
    return map.insert_or_assign(key, value).second;
  }
  int getValue(const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? -1 : it->second;
  }
  bool deleteKey(const std::string& key) { return map.erase(key) != 0; }

 private:
  std::unordered_map<std::string, int> map;
};

struct Workload {
  Op op;
  Mode mode;
  std::size_t n;
  int loadFactor;
  bool longKeys;
};

std::string workloadName(const Workload& w) {
  return std::string(opName(w.op)) + "/" +
         (w.mode == Mode::kDependent ? "dep" : "indep") + "/" +
         (w.longKeys ? "long" : "short") + "/lf" +
         std::to_string(w.loadFactor) + "/n" + std::to_string(w.n);
}

// Merges the heap's free blocks, so that a run finds the heap in one state
// whatever ran before it: after a large table is freed, its nodes would
// otherwise lie in the free lists in pieces, and the next run's allocations
// would pay for sorting them. glibc merges the free lists on every call of
// mallopt. The threshold it sets keeps freed memory in the heap for good.
void settleHeap() { mallopt(M_TRIM_THRESHOLD, INT_MAX); }

template <class Table>
void fill(Table& table, const Keys& keys) {
  for (std::size_t i = 0; i < keys.present.size(); ++i) {
    table.insertKeyVal(keys.present[i], static_cast<int>(i));
  }
}

// One pass of N operations. `result ^ expected` is always 0, but the CPU
// cannot know it, so in the dependent mode the next position waits for the
// result.
template <class Table>
void pass(Table& table, const Keys& keys, Op op, Mode mode, int round) {
  const std::size_t n = keys.order.size();
  std::size_t p = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int result = 0;
    int expected = 0;
    switch (op) {
      case Op::kInsert:
        result = table.insertKeyVal(keys.presentInOrder[p], round) ? 1 : 0;
        expected = 1;
        break;
      case Op::kUpdate:
        result = table.insertKeyVal(keys.presentInOrder[p], round) ? 1 : 0;
        break;
      case Op::kDelete:
        result = table.deleteKey(keys.presentInOrder[p]) ? 1 : 0;
        expected = 1;
        break;
      case Op::kHit:
        result = table.getValue(keys.presentInOrder[p]);
        expected = static_cast<int>(keys.order[p]);
        break;
      case Op::kMiss:
        result = table.getValue(keys.absentInOrder[p]);
        expected = -1;
        break;
    }
    benchmark::DoNotOptimize(result);
    const std::size_t step =
        mode == Mode::kDependent
            ? 1 + static_cast<std::size_t>(
                      static_cast<unsigned>(result ^ expected))
            : 1;
    p = (p + step) & (n - 1);  // n is a power of two
  }
}

// Shifts where a run's tables land in the heap, by 16 bytes more on each run
// of a workload, four steps in a cycle. Nodes of the same size are laid out
// one after another, so within a run they all share one offset in their
// cache lines, and that offset decides whether the fields a chain walk reads
// share one line or need two; it depends only on what was allocated before.
// Cycled, the repetitions of a workload see different offsets. The block is
// too large for glibc's per-thread caches, so after settleHeap it is cut from
// the top of the heap, just below the tables, unless a free piece of its size
// is left elsewhere; then that run keeps the offset it would have had.
class HeapPhase {
 public:
  explicit HeapPhase(unsigned run)
      : spacer(std::malloc(2040 + 16 * (run % 4))) {}
  ~HeapPhase() { std::free(spacer); }
  HeapPhase(const HeapPhase&) = delete;
  HeapPhase& operator=(const HeapPhase&) = delete;

 private:
  void* spacer;
};

// Inserts and deletes change the table a pass starts from, so each of their
// passes starts from a table built for it.
bool needsFreshTable(Op op) { return op == Op::kInsert || op == Op::kDelete; }

// One of the tables that a run compares, and the time its passes took.
template <class Table>
struct Contender {
  std::unique_ptr<Table> table;
  double seconds = 0;

  void build(const Keys& keys, std::size_t buckets, bool filled) {
    table.reset();
    settleHeap();
    table = std::make_unique<Table>(buckets);
    if (filled) {
      fill(*table, keys);
    }
  }

  // A fresh table is built untimed and freed right after its pass, so only
  // one such table is alive at a time and each is built in the same place.
  void timedPass(const Keys& keys, const Workload& w, std::size_t buckets,
                 int round) {
    const bool rebuild = needsFreshTable(w.op);
    if (rebuild) {
      build(keys, buckets, w.op == Op::kDelete);
    }
    const auto start = std::chrono::steady_clock::now();
    pass(*table, keys, w.op, w.mode, round);
    seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    if (rebuild) {
      table.reset();
    }
  }
};

// The three tables of a run.
struct Contenders {
  Contender<SymtabTable> symtab;
  Contender<StdTable> umap;
  Contender<DirectTable> direct;

  // Calls `f` on each table, starting with the `first`th (mod 3).
  template <class F>
  void inTurn(unsigned first, F f) {
    for (unsigned k = 0; k < 3; ++k) {
      switch ((first + k) % 3) {
        case 0:
          f(symtab);
          break;
        case 1:
          f(umap);
          break;
        default:
          f(direct);
          break;
      }
    }
  }
};

// Each iteration makes one pass on each table, back to back, in an order
// that rotates from one iteration and one run to the next, and times each
// pass on its own. The tables are built in an order that rotates from run
// to run as well: the first one built takes whatever free pieces the heap
// still has between blocks that other code holds, and would otherwise
// always be the same table. The reported time is SymbolTable's.
void runWorkload(benchmark::State& state, Workload w) {
  const Keys& keys = keysFor(w.n, w.longKeys);
  const std::size_t buckets =
      stdBucketCount(w.n / static_cast<std::size_t>(w.loadFactor));
  static std::map<std::string, unsigned> runsOf;
  const unsigned run = runsOf[workloadName(w)]++;
  settleHeap();
  const HeapPhase phase(run);  // outlives the tables, which lie above it
  Contenders tables;
  if (!needsFreshTable(w.op)) {
    tables.inTurn(run, [&](auto& table) { table.build(keys, buckets, true); });
  }
  int round = 0;
  unsigned turn = run;
  while (state.KeepRunning()) {
    ++round;
    const double before = tables.symtab.seconds;
    tables.inTurn(
        turn++, [&](auto& table) { table.timedPass(keys, w, buckets, round); });
    state.SetIterationTime(tables.symtab.seconds - before);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.n));
  state.counters["buckets"] = static_cast<double>(buckets);
  state.counters["vs_umap"] = tables.symtab.seconds / tables.umap.seconds;
  state.counters["vs_direct"] = tables.symtab.seconds / tables.direct.seconds;
}

// Bytes that the heap hands out for a table of N keys at load factor 1,
// divided by N: nodes, key storage and the bucket array, all included.
template <class Table>
void memoryPerEntry(benchmark::State& state, std::size_t n, bool longKeys) {
  const Keys& keys = keysFor(n, longKeys);
  const std::size_t buckets = stdBucketCount(n);
  double perEntry = 0;
  for (auto _ : state) {
    const auto before = mallinfo2();
    {
      Table table(buckets);
      fill(table, keys);
      const auto after = mallinfo2();
      perEntry = static_cast<double>((after.uordblks + after.hblkhd) -
                                     (before.uordblks + before.hblkhd)) /
                 static_cast<double>(n);
    }
  }
  state.counters["bytes_per_entry"] = perEntry;
}

// Collects the ratios of every workload and prints them as one table at the
// end. With repetitions, the median of each ratio over the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    forEachSummaryRun(runs, [this](const Run& run) {
      const std::string& name = run.run_name.function_name;
      const auto vsUmap = run.counters.find("vs_umap");
      const auto vsDirect = run.counters.find("vs_direct");
      if (vsUmap != run.counters.end() && vsDirect != run.counters.end()) {
        ratios[name] = {vsUmap->second, vsDirect->second};
      }
      const auto bytes = run.counters.find("bytes_per_entry");
      if (bytes != run.counters.end()) {
        const std::size_t slash = name.rfind('/');
        memory[name.substr(0, slash)][name.substr(slash + 1)] = bytes->second;
      }
    });
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\n| workload | symtab / unordered_map | symtab / unordered_map "
        "direct |\n|---|---|---|\n");
    std::vector<double> dependent;
    for (const auto& [workload, ratio] : ratios) {
      if (workload.find("/dep/") != std::string::npos) {
        dependent.push_back(ratio.first);
      }
      std::printf("| %s | %.2f | %.2f |\n", workload.c_str(), ratio.first,
                  ratio.second);
    }
    if (!dependent.empty()) {
      std::sort(dependent.begin(), dependent.end());
      std::printf(
          "\ndependent mode over %zu workloads: worst %.2f, median %.2f\n",
          dependent.size(), dependent.back(), dependent[dependent.size() / 2]);
    }
    for (const auto& [workload, byTable] : memory) {
      std::printf("%s bytes per entry:", workload.c_str());
      for (const auto& [table, bytes] : byTable) {
        std::printf(" %s %.1f", table.c_str(), bytes);
      }
      std::printf("\n");
    }
  }

 private:
  // Workload -> SymbolTable over each std::unordered_map form.
  std::map<std::string, std::pair<double, double>> ratios;
  // "memory/..." -> table -> bytes per entry.
  std::map<std::string, std::map<std::string, double>> memory;
};

// Every key set is made before the first run, so that no benchmark finds
// the heap in a state that making keys left behind.
void registerAll() {
  for (const std::size_t n :
       {std::size_t{1} << 10, std::size_t{1} << 16, std::size_t{1} << 20}) {
    keysFor(n, false);
    keysFor(n, true);
    for (const int loadFactor : {1, 8}) {
      for (const bool longKeys : {false, true}) {
        for (const Op op :
             {Op::kInsert, Op::kHit, Op::kMiss, Op::kUpdate, Op::kDelete}) {
          for (const Mode mode : {Mode::kIndependent, Mode::kDependent}) {
            const Workload w{op, mode, n, loadFactor, longKeys};
            benchmark::RegisterBenchmark(workloadName(w).c_str(), runWorkload,
                                         w)
                ->UseManualTime();
          }
        }
      }
    }
  }
  for (const bool longKeys : {false, true}) {
    const std::string name =
        std::string("memory/") + (longKeys ? "long" : "short") + "/n65536";
    benchmark::RegisterBenchmark((name + "/symtab").c_str(),
                                 memoryPerEntry<SymtabTable>, 65536, longKeys)
        ->Iterations(1);
    benchmark::RegisterBenchmark((name + "/umap").c_str(),
                                 memoryPerEntry<StdTable>, 65536, longKeys)
        ->Iterations(1);
  }
}

// Makes the heap the same for every run: memory that a table frees stays in
// the heap instead of going back to the system, large blocks come from the
// heap too, and the first GiB of it is touched before any key is made. So no
// run pays page faults for memory that an earlier run happened to return,
// and calloc and memset cost what they cost on warm memory. The block is
// offered transparent huge pages: on a virtual machine the page walks of a
// table spread over 4 KiB pages vary from run to run with the host's layout,
// and would drown the difference between the tables.
void prepareHeap() {
  mallopt(M_MMAP_MAX, 0);
  settleHeap();
  constexpr std::size_t kSize = std::size_t{1} << 30;
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  char* block = static_cast<char*>(std::malloc(kSize));
  if (block == nullptr) {
    return;
  }
  // The first huge-page boundary inside the block; madvise wants one.
  char* start =
      block + (kHuge - reinterpret_cast<std::uintptr_t>(block) % kHuge) % kHuge;
  madvise(start, kSize - 2 * kHuge, MADV_HUGEPAGE);
  std::memset(block, 0, kSize);
  std::free(block);
}

}  // namespace

int main(int argc, char** argv) {
  prepareHeap();
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
