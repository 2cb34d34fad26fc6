// What the build's box costs: builds one table's host again and again, in
// bubblewrap and unconfined by turns, each time into an empty cache, and
// prints the median wall-clock time of each.
//
//   symtab_build_bench HOST_SOURCES TABLE_DIR [ROUNDS [sanitize]]
//
// ROUNDS is 11 by default; `sanitize` builds as --sanitize does.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "build/Files.h"
#include "build/HostBuild.h"

namespace {

using hostbuild::removeTree;

// One build into an empty cache, in seconds; negative when it failed.
double timeBuild(HostBuildOptions options) {
  std::string cache = "/tmp/symtab-build-bench-XXXXXX";
  if (::mkdtemp(cache.data()) == nullptr) {
    return -1;
  }
  options.cacheDir = cache;
  const auto start = std::chrono::steady_clock::now();
  const HostBuildResult result = buildHost(options);
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  removeTree(cache);
  if (!result.built) {
    std::fputs(result.messages.text().c_str(), stderr);
    return -1;
  }
  return took.count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(
        "usage: symtab_build_bench HOST_SOURCES TABLE_DIR [ROUNDS "
        "[sanitize]]\n",
        stderr);
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;
  HostBuildOptions options;
  options.hostSourceDir = argv[1];
  options.tableDir = argv[2];
  options.sanitize = argc > 4 && std::string(argv[4]) == "sanitize";
  HostBuildOptions confined = options;
  confined.sandbox = sys::SandboxMode::kOn;
  HostBuildOptions unconfined = options;
  unconfined.sandbox = sys::SandboxMode::kOff;
  std::vector<double> boxed;
  std::vector<double> bare;
  for (int i = 0; i < rounds; ++i) {
    const double a = timeBuild(confined);
    const double b = timeBuild(unconfined);
    if (a < 0 || b < 0) {
      return 1;
    }
    boxed.push_back(a);
    bare.push_back(b);
  }
  std::printf("%d rounds, median wall-clock time of one build:\n", rounds);
  std::printf("  in the box   %.3f s\n", median(boxed));
  std::printf("  unconfined   %.3f s\n", median(bare));
  std::printf("  difference   %+.3f s\n", median(boxed) - median(bare));
  return 0;
}
