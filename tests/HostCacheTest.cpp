// The cache's bound: what is evicted past it and in what order, what a hit
// and a store record, and graders that store, evict and copy out at once.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build/Files.h"
#include "build/HostCache.h"
#include "gtest/gtest.h"
#include "sys/Fd.h"

namespace {

constexpr std::size_t kHostBytes = 100000;
// What one entry holds: its host, its empty messages and its digest file
// (64 hex digits and a newline).
constexpr std::uint64_t kEntryBytes = kHostBytes + 65;

std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A host's bytes, which differ with its name.
std::string hostBytes(const std::string& name) {
  std::string bytes(kHostBytes, 'h');
  bytes.replace(0, name.size(), name);
  return bytes;
}

// A bound of `entries` entries, none spared for a recent use.
hostbuild::CacheBound entriesBound(double entries,
                                   std::int64_t graceSeconds = 0) {
  hostbuild::CacheBound bound;
  bound.bytes = static_cast<std::uint64_t>(entries * kEntryBytes);
  bound.graceSeconds = graceSeconds;
  return bound;
}

// Whether some process waits for an exclusive flock() of the file `path`
// (a "->" line of /proc/locks names a waiter, by device and inode).
bool exclusiveWaiterOn(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return false;
  }
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos &&
        line.find("FLOCK") != std::string::npos &&
        line.find("WRITE") != std::string::npos &&
        line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

class HostCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "host-cache-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work = pattern;
    hosts = work + "/hosts";
    runs = work + "/runs";
    for (const std::string& folder : {hosts, runs}) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
  }
  void TearDown() override { hostbuild::removeTree(work); }

  // Stores the host `name` as a build does, staged in `staging` (a folder
  // of one thread's), and evicts past `bound`; false when it failed.
  bool store(const std::string& name, const hostbuild::CacheBound& bound,
             const std::string& staging) const {
    const std::string linked = staging + "/linked";
    {
      std::ofstream file(linked, std::ios::binary);
      file << hostBytes(name);
    }
    return static_cast<bool>(
        hostbuild::storeHost(linked, "", hostbuild::digestOfFile(linked),
                             staging, hosts + "/" + name, bound));
  }

  std::string stagingFolder(const std::string& name) const {
    std::string folder = work + "/" + name;
    ::mkdir(folder.c_str(), 0700);
    return folder;
  }

  // Sets the last use of the entry `name` to `age` seconds ago.
  void setAge(const std::string& name, std::int64_t age) const {
    const std::time_t when = std::time(nullptr) - age;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (hosts + "/" + name + ".sha256").c_str(),
                          times, 0),
              0);
  }

  // The name of the `i`th entry: a, b, c...
  static std::string nameOf(std::size_t i) {
    return std::string(1, static_cast<char>('a' + static_cast<int>(i)));
  }

  // The entries stored with ages `ages`, named a, b, c... in that order.
  void storeAged(const std::vector<std::int64_t>& ages) const {
    const std::string staging = stagingFolder("staging");
    for (std::size_t i = 0; i < ages.size(); ++i) {
      const std::string name = nameOf(i);
      ASSERT_TRUE(store(name, entriesBound(1000), staging));
      setAge(name, ages[i]);
    }
  }

  // The names of a, b, c... whose host, messages or digest is there.
  std::set<std::string> present(std::size_t count) const {
    std::set<std::string> there;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string base = hosts + "/" + nameOf(i);
      if (exists(base) || exists(base + ".log") || exists(base + ".sha256")) {
        there.insert(nameOf(i));
      }
    }
    return there;
  }

  std::string recordedTotal() const { return readText(hosts + ".size"); }

  std::string work;
  std::string hosts;
  std::string runs;
};

TEST_F(HostCacheTest, EvictsTheLeastRecentlyUsedPastTheBound) {
  const struct {
    const char* what;
    std::vector<std::int64_t> ages;
    double boundEntries;
    std::int64_t graceSeconds;
    std::set<std::string> kept;
  } cases[] = {
      {"within the bound nothing goes", {500, 400, 300}, 3, 0, {"a", "b", "c"}},
      {"the oldest go first, down to seven eighths of the bound",
       {300, 500, 100, 400, 200},
       3.2,
       0,
       {"c", "e"}},
      {"an entry used within the grace period stays past the bound",
       {500, 30, 10},
       1.5,
       60,
       {"b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    storeAged(c.ages);
    const std::uint64_t total = hostbuild::evictPastBound(
        hosts, entriesBound(c.boundEntries, c.graceSeconds));
    EXPECT_EQ(present(c.ages.size()), c.kept);
    EXPECT_EQ(total, c.kept.size() * kEntryBytes);
    EXPECT_EQ(recordedTotal(), std::to_string(total) + "\n");
    hostbuild::evictPastBound(hosts, entriesBound(0));
    EXPECT_TRUE(present(c.ages.size()).empty());
  }
}

// A hit is a use: the entry it copied out outlives older ones when a store
// passes the bound. The store finds the total it passes in the record the
// stores before it kept, with no scan.
TEST_F(HostCacheTest, AHitKeepsItsEntryAndAStoreAddsItsBytes) {
  storeAged({300, 200, 100});
  EXPECT_EQ(recordedTotal(), std::to_string(3 * kEntryBytes) + "\n");
  const sys::Expected<HostBuildResult> hit =
      hostbuild::fromCache(hosts + "/a", runs);
  ASSERT_TRUE(hit) << hit.error().what;
  EXPECT_EQ(readText(hit->hostPath), hostBytes("a"));
  ASSERT_TRUE(store("d", entriesBound(3.5), stagingFolder("staging")));
  EXPECT_EQ(present(4), (std::set<std::string>{"a", "c", "d"}));
  EXPECT_EQ(recordedTotal(), std::to_string(3 * kEntryBytes) + "\n");
}

// Graders that store, and so evict, while others copy hosts out: each copy
// is of the host asked for, or the host is simply not there, which a
// build takes for a miss; never a host found half evicted, which the build
// would report as a broken cache entry.
TEST_F(HostCacheTest, ConcurrentStoresNeverEvictAHostBeingCopiedOut) {
  constexpr int kWriters = 3;
  constexpr int kStores = 40;
  std::atomic<int> latest[kWriters];
  for (std::atomic<int>& n : latest) {
    n = -1;
  }
  std::atomic<int> writing{kWriters};
  std::atomic<int> hits{0};
  std::mutex failuresHeld;
  std::vector<std::string> failures;
  auto fail = [&](const std::string& why) {
    const std::lock_guard<std::mutex> lock(failuresHeld);
    failures.push_back(why);
  };
  auto name = [](int writer, int n) {
    return "w" + std::to_string(writer) + "-" + std::to_string(n);
  };
  std::vector<std::thread> threads;
  threads.reserve(kWriters + 3);
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const std::string staging = stagingFolder("staging" + std::to_string(w));
      for (int n = 0; n < kStores; ++n) {
        if (!store(name(w, n), entriesBound(2), staging)) {
          fail("cannot store " + name(w, n));
        }
        latest[w] = n;
      }
      --writing;
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      for (int i = r; writing > 0; ++i) {
        const int w = i % kWriters;
        const int n = latest[w];
        if (n < 0) {
          continue;
        }
        const sys::Expected<HostBuildResult> copy =
            hostbuild::fromCache(hosts + "/" + name(w, n), runs);
        if (copy) {
          ++hits;
          if (readText(copy->hostPath) != hostBytes(name(w, n))) {
            fail("the copy of " + name(w, n) + " is another host's");
          }
        } else if (copy.error().code != ENOENT || !copy.error().what.empty()) {
          fail(copy.error().what);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_GT(hits, 0);
  EXPECT_LE(hostbuild::evictPastBound(hosts, entriesBound(2)),
            entriesBound(2).bytes);
}

TEST(HostCacheBound, IsTheGivenSizeElseTheEnvironmentsElseTheDefault) {
  const struct {
    unsigned given;
    const char* environment;  // null: unset
    std::uint64_t megabytes;
  } cases[] = {
      {5, "7", 5},
      {0, "7", 7},
      {0, "seven", hostbuild::kDefaultCacheMegabytes},
      {0, "0", hostbuild::kDefaultCacheMegabytes},
      {0, nullptr, hostbuild::kDefaultCacheMegabytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment == nullptr ? "unset" : c.environment);
    if (c.environment != nullptr) {
      ::setenv("SYMTAB_CACHE_SIZE", c.environment, 1);
    }
    EXPECT_EQ(hostbuild::cacheBound(c.given).bytes, c.megabytes << 20);
    ::unsetenv("SYMTAB_CACHE_SIZE");
  }
}

}  // namespace

// flock() would let a copy in past a store that waits for the copies before
// it; a copy that comes after a waiting store waits for it instead.
TEST_F(HostCacheTest, AStoreWaitingForCopiesIsNotOvertakenByNewOnes) {
  ASSERT_TRUE(store("old", entriesBound(8), stagingFolder("staging")));
  const sys::Fd copying(::open((hosts + ".lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(copying);
  ASSERT_EQ(::flock(copying.get(), LOCK_SH), 0);  // a copy under way
  std::thread storer([&] {
    EXPECT_TRUE(store("new", entriesBound(8), stagingFolder("staging2")));
  });
  for (int i = 0; i < 5000 && !exclusiveWaiterOn(hosts + ".lock"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(exclusiveWaiterOn(hosts + ".lock"));
  std::atomic<bool> copied{false};
  bool storedFirst = false;
  std::thread copier([&] {
    EXPECT_TRUE(hostbuild::fromCache(hosts + "/old", runs));
    storedFirst = exists(hosts + "/new.sha256");
    copied = true;
  });
  // Long enough for a copy that overtook the store to end.
  for (int i = 0; i < 300 && !copied; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(::flock(copying.get(), LOCK_UN), 0);
  storer.join();
  copier.join();
  EXPECT_TRUE(storedFirst) << "a copy started after the store and ended first";
}
