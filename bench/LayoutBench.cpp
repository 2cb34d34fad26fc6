// What reading a table's layout costs (build/Layout.h): builds one table's
// host again and again, with the layout reader and without it by turns,
// each time into an empty cache, in the box where it can start, and prints
// the median wall-clock time of each. A host in the cache costs neither.
//
//   symtab_layout_bench HOST_SOURCES TABLE_DIR [ROUNDS] [SHARE...]
//   (ROUNDS defaults to 11)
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
  std::string cache = "/tmp/symtab-layout-bench-XXXXXX";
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
        "usage: symtab_layout_bench HOST_SOURCES TABLE_DIR [ROUNDS] "
        "[SHARE...]\n",
        stderr);
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;
  HostBuildOptions options;
  options.hostSourceDir = argv[1];
  options.tableDir = argv[2];
  for (int i = 4; i < argc; ++i) {
    options.shareDirs.emplace_back(argv[i]);
  }
  HostBuildOptions without = options;
  without.readLayout = false;
  std::vector<double> read;
  std::vector<double> unread;
  for (int i = 0; i < rounds; ++i) {
    const double a = timeBuild(options);
    const double b = timeBuild(without);
    if (a < 0 || b < 0) {
      return 1;
    }
    read.push_back(a);
    unread.push_back(b);
  }
  std::printf("%d rounds, median wall-clock time of one build:\n", rounds);
  std::printf("  reading the layout   %.3f s\n", median(read));
  std::printf("  without              %.3f s\n", median(unread));
  std::printf("  the reading's cost   %+.3f s (%.0f%%)\n",
              median(read) - median(unread),
              100 * (median(read) - median(unread)) / median(unread));
  return 0;
}
