// What the benchmarks' closing tables are made of: each workload's own run,
// or with repetitions (--benchmark_repetitions) only the median of them.
#ifndef SYMTAB_BENCH_SUMMARYRUNS_H
#define SYMTAB_BENCH_SUMMARYRUNS_H

#include <benchmark/benchmark.h>

#include <vector>

template <class Use>
void forEachSummaryRun(
    const std::vector<benchmark::BenchmarkReporter::Run>& runs, Use use) {
  using Run = benchmark::BenchmarkReporter::Run;
  for (const Run& run : runs) {
    const bool median =
        run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type == Run::RT_Iteration || median) {
      use(run);
    }
  }
}

#endif  // SYMTAB_BENCH_SUMMARYRUNS_H
