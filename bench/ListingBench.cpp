// The bucket listing (printMe) against the floors of the bytes it writes:
//   long chains  M = 10, 10^4 keys: ten lines of a thousand entries each, a
//                listing bound by walking and formatting the chains;
//   wide tables  M = 10^5, 10^4 keys: 10^5 short lines, a listing bound by
//                the write and flush that end every line.
// Each goes to /dev/null and to a pipe that a thread drains. Beside each
// listing the same bytes are written by a plain loop with one write(2) per
// line, which is what the flush after every line costs at least; by a loop
// with one std::cout.write and flush per line, the floor of any listing that
// goes through the stream as printMe must; and, for long chains,
// copied by one memcpy, the floor of formatting them.
//
// Each iteration makes one pass of each kind, back to back, in an order that
// rotates from one iteration to the next, and times each on its own; the
// ratios are taken over passes made moments apart, so another tenant's load
// on a shared machine weighs on both sides of a ratio alike. After the runs
// a table of the figures is printed; with repetitions
// (--benchmark_repetitions=5) it uses each one's median.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FdStreamBuf.h"
#include "SummaryRuns.h"
#include "SymbolTable.h"

namespace {

enum class Shape { kLongChains, kWideTable };
enum class Sink { kDevNull, kPipe };

struct Workload {
  Shape shape;
  Sink sink;
};

std::string workloadName(const Workload& w) {
  return std::string(w.shape == Shape::kLongChains ? "long_chains"
                                                   : "wide_table") +
         (w.sink == Sink::kDevNull ? "/devnull" : "/pipe");
}

// The table of a workload, 10^4 keys "key0" ... with values drawn from a
// fixed seed, and the listing it prints, cut into lines.
struct Listing {
  SymbolTable table;
  std::string bytes;
  std::vector<std::string_view> lines;  // each with its '\n', into `bytes`
  std::int64_t entries = 0;

  explicit Listing(int buckets) : table(buckets, false) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-1000000, 1000000);
    constexpr int kKeys = 10000;
    for (int i = 0; i < kKeys; ++i) {
      table.insertKeyVal("key" + std::to_string(i), value(rng));
    }
    entries = kKeys;
    std::ostringstream captured;
    std::streambuf* const saved = std::cout.rdbuf(captured.rdbuf());
    table.printMe();
    std::cout.rdbuf(saved);
    bytes = captured.str();
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\n'); end != std::string::npos;
         end = bytes.find('\n', start)) {
      lines.emplace_back(bytes.data() + start, end + 1 - start);
      start = end + 1;
    }
  }
};

Listing& listingFor(Shape shape) {
  static Listing longChains(10);
  static Listing wideTable(100000);
  return shape == Shape::kLongChains ? longChains : wideTable;
}

// Where the passes write: /dev/null, or a pipe whose reading end a thread
// drains until the writing end is closed. The pipe holds 1 MiB (the usual
// most an unprivileged process may ask for) rather than 64 KiB, so that a
// pass waits as little as it can for the reader to be scheduled: on a shared
// machine that wait would swamp the difference between the passes.
class Target {
 public:
  explicit Target(Sink sink) {
    if (sink == Sink::kDevNull) {
      fd = ::open("/dev/null", O_WRONLY);
      return;
    }
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
      return;
    }
    fd = ends[1];
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // a smaller pipe still works
    reader = std::thread([readFd = ends[0]] {
      static char discarded[1 << 16];
      while (::read(readFd, discarded, sizeof discarded) > 0) {
      }
      ::close(readFd);
    });
  }
  ~Target() {
    ::close(fd);
    if (reader.joinable()) {
      reader.join();
    }
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  int fd = -1;

 private:
  std::thread reader;
};

// Points standard output at `fd` for the guard's lifetime, and std::cout at
// the stream buffer that the console's own standard output goes through, so
// that printMe writes as it does in the console; the benchmark's own report
// goes to the real standard output once the guard is gone.
class StdoutTo {
 public:
  explicit StdoutTo(int fd) : saved(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(fd, STDOUT_FILENO);
    savedBuffer = std::cout.rdbuf(&console);
  }
  ~StdoutTo() {
    std::cout.flush();
    std::cout.rdbuf(savedBuffer);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
  }
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int saved;
  FdOutputBuf console{STDOUT_FILENO};
  std::streambuf* savedBuffer = nullptr;
};

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

template <class Pass>
double timed(Pass pass) {
  const auto start = std::chrono::steady_clock::now();
  pass();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// The time of each kind of pass, summed over a run.
struct Passes {
  double listing = 0;
  double writes = 0;
  double streamWrites = 0;
  double copy = 0;
};

void runWorkload(benchmark::State& state, Workload w) {
  Listing& listing = listingFor(w.shape);
  const bool copies = w.shape == Shape::kLongChains;
  std::string copyInto(listing.bytes.size(), '\0');
  Target target(w.sink);
  const StdoutTo redirect(target.fd);
  Passes passes;
  unsigned turn = 0;
  while (state.KeepRunning()) {
    const double before = passes.listing;
    const unsigned kinds = copies ? 4 : 3;
    for (unsigned k = 0; k < kinds; ++k) {
      switch ((turn + k) % kinds) {
        case 0:
          passes.listing += timed([&] { listing.table.printMe(); });
          break;
        case 1:
          passes.writes += timed([&] {
            for (const std::string_view line : listing.lines) {
              writeAll(target.fd, line);
            }
          });
          break;
        case 2:
          passes.streamWrites += timed([&] {
            for (const std::string_view line : listing.lines) {
              std::cout.write(line.data(),
                              static_cast<std::streamsize>(line.size()));
              std::cout.flush();
            }
          });
          break;
        default:
          passes.copy += timed([&] {
            std::memcpy(copyInto.data(), listing.bytes.data(),
                        listing.bytes.size());
            benchmark::DoNotOptimize(copyInto.data());
          });
          break;
      }
    }
    ++turn;
    state.SetIterationTime(passes.listing - before);
  }
  const auto iterations = static_cast<double>(state.iterations());
  const double items = static_cast<double>(
      copies ? listing.entries
             : static_cast<std::int64_t>(listing.lines.size()));
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(items));
  state.counters["ns_per_item"] = passes.listing / iterations / items * 1e9;
  state.counters["write_floor_ns"] = passes.writes / iterations / items * 1e9;
  state.counters["stream_floor_ns"] =
      passes.streamWrites / iterations / items * 1e9;
  state.counters["vs_writes"] = passes.listing / passes.writes;
  state.counters["vs_stream"] = passes.listing / passes.streamWrites;
  if (copies) {
    state.counters["memcpy_floor_ns"] = passes.copy / iterations / items * 1e9;
  }
}

// Collects each workload's figures and prints them as one table at the end.
// With repetitions, the median of each figure over the repetitions.
class FloorReporter : public benchmark::ConsoleReporter {
 public:
  FloorReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    forEachSummaryRun(runs, [this](const Run& run) {
      std::map<std::string, double>& into = figures[run.run_name.function_name];
      for (const auto& [name, counter] : run.counters) {
        into[name] = counter.value;
      }
    });
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\n| workload | printMe, ns | one write(2) per line, ns | printMe / "
        "write(2) | one std::cout write + flush per line, ns | printMe / "
        "that | one memcpy, ns |\n|---|---|---|---|---|---|---|\n");
    for (auto& [workload, f] : figures) {
      char copy[32] = "-";
      if (f.count("memcpy_floor_ns") != 0) {
        std::snprintf(copy, sizeof copy, "%.2f", f["memcpy_floor_ns"]);
      }
      std::printf("| %s (%s) | %.2f | %.2f | %.2f | %.2f | %.2f | %s |\n",
                  workload.c_str(),
                  workload.rfind("long", 0) == 0 ? "per entry" : "per line",
                  f["ns_per_item"], f["write_floor_ns"], f["vs_writes"],
                  f["stream_floor_ns"], f["vs_stream"], copy);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> figures;
};

void registerAll() {
  for (const Shape shape : {Shape::kLongChains, Shape::kWideTable}) {
    listingFor(shape);  // built before any run, outside every timing
    for (const Sink sink : {Sink::kDevNull, Sink::kPipe}) {
      const Workload w{shape, sink};
      benchmark::RegisterBenchmark(workloadName(w).c_str(), runWorkload, w)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output fully buffered, in blocks of 4096 bytes, as it is when
  // the console writes to a file or a pipe, even when this runs on a
  // terminal.
  std::setvbuf(stdout, nullptr, _IOFBF, 4096);
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  FloorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
