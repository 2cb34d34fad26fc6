#include "build/HostCache.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "build/Files.h"
#include "build/Layout.h"
#include "build/Sources.h"
#include "sys/Fd.h"
#include "sys/Io.h"
#include "sys/Retry.h"
#include "sys/Sha256.h"

PrivateHost::PrivateHost(std::string _folder, std::string _path)
    : folder(std::move(_folder)), path(std::move(_path)) {}

PrivateHost::~PrivateHost() { hostbuild::removeTree(folder); }

namespace hostbuild {

namespace {

// Compiler messages kept per compile: a template error can run to
// megabytes, and the report needs its beginning.
constexpr std::size_t kMessageLimit = std::size_t{256} * 1024;

// SHA-256 of what `fd` holds from its start; empty when it cannot be read.
std::string digestOf(int fd) {
  // copyChecked calls this right after writing, when the offset stands at the end of the file;
  // without the rewind the digest would be that of no bytes.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return {};
  }
  Sha256 digest;
  char buffer[65536];
  for (;;) {
    const ssize_t n =
        sys::retry([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n < 0) {
      return {};
    }
    if (n == 0) {
      break;
    }
    digest.add(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  return digest.hex();
}

// Copies the regular file `from` to the new file `to`; true when all of it
// was copied.
bool copyInto(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n =
        sys::retry([&] { return ::read(from, buffer, sizeof buffer); });
    if (n <= 0) {
      return n == 0;
    }
    if (!sys::writeAll(to,
                       std::string_view(buffer, static_cast<std::size_t>(n)))) {
      return false;
    }
  }
}

// Copies the file `from` into the new file `to` and checks the copy, read
// back through its own descriptor, against `digest`; an error that says what
// went wrong when it does not match.
sys::Status copyChecked(const std::string& from, const std::string& to,
                        const std::string& digest) {
  const sys::Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const sys::Fd out(::open(
      to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  const bool copied = in && out && copyInto(in.get(), out.get());
  const std::string got = copied ? digestOf(out.get()) : std::string();
  if (!copied) {
    return sys::failErrno("cannot copy " + displayPath(from));
  }
  if (got != digest) {
    return sys::fail("differs from the digest recorded when it was built");
  }
  return {};
}

// The digest recorded for the cached host at `host`; empty when none is.
std::string recordedDigest(const std::string& host) {
  const sys::Expected<std::string> text =
      sys::readFile(host + ".sha256", kFileReadLimit);
  // The stored file is 64 hex digits and a newline, 65 bytes; a shorter one counts as no record,
  // and whatever follows the 64th character is ignored.
  if (!text || text->size() < 64) {
    return {};
  }
  return text->substr(0, 64);
}

sys::Fd openLockFile(const std::string& path) {
  return sys::Fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// The lock on a cache's hosts folder (HostCache.h), held while this lives.
// A cache whose lock file cannot be made cannot be written either, so
// without it there is no store or eviction to keep apart.
//
// flock() lets a new shared holder in while an exclusive one waits, so
// graders that keep copying hosts out could hold a store off for ever. Each
// taker therefore passes a gate first, one at a time, and holds it until it
// has the lock: a store waits at the lock with the gate held, so the copies
// already in finish and no new one starts before it.
class CacheLock {
 public:
  CacheLock(const std::string& hosts, int how)
      : fd(openLockFile(hosts + ".lock")) {
    if (fd) {
      const sys::Fd gate = openLockFile(hosts + ".gate");
      if (gate) {
        sys::retry([&] { return ::flock(gate.get(), LOCK_EX); });
      }
      sys::retry([&] { return ::flock(fd.get(), how); });
    }
  }

 private:
  sys::Fd fd;
};

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The files of an entry, by their suffix to its name; the digest, which
// marks a name as an entry, is removed last, so an entry half removed by a
// grader that was killed is still found and removed by the next eviction.
constexpr const char* kDigestSuffix = ".sha256";
const char* const kEntryFiles[] = {"", ".log", ".layout", kDigestSuffix};

struct Entry {
  std::string base;
  std::int64_t usedAt;
  std::uint64_t bytes;
};

std::uint64_t bytesOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
             ? static_cast<std::uint64_t>(info.st_size)
             : 0;
}

std::uint64_t entryBytes(const std::string& base) {
  std::uint64_t bytes = 0;
  for (const char* suffix : kEntryFiles) {
    bytes += bytesOf(base + suffix);
  }
  return bytes;
}

// Every entry of `hosts`: the one scan of the folder, made only when a
// store passes the bound or no total is recorded.
std::vector<Entry> entriesOf(const std::string& hosts) {
  std::vector<Entry> entries;
  const std::string suffix = kDigestSuffix;
  std::error_code failed;
  for (std::filesystem::directory_iterator entry(hosts, failed), end;
       !failed && entry != end; entry.increment(failed)) {
    const std::string name = entry->path().filename().string();
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    struct stat info {};
    std::string digest = hosts;
    digest += '/';
    digest += name;
    if (::lstat(digest.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    const std::string base = digest.substr(0, digest.size() - suffix.size());
    entries.push_back(
        {base, static_cast<std::int64_t>(info.st_mtime), entryBytes(base)});
  }
  return entries;
}

// Sets the entry's time of last use to now.
void markUsed(const std::string& base) {
  ::utimensat(AT_FDCWD, (base + kDigestSuffix).c_str(), nullptr,
              AT_SYMLINK_NOFOLLOW);
}

std::string totalFile(const std::string& hosts) { return hosts + ".size"; }

// The bytes recorded as held by the entries; nothing when none are.
std::optional<std::uint64_t> recordedTotal(const std::string& hosts) {
  const sys::Expected<std::string> text =
      sys::readFile(totalFile(hosts), kFileReadLimit);
  if (!text || text->empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  const unsigned long long total = std::strtoull(text->c_str(), &end, 10);
  if (end == text->c_str() || *end != '\n') {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(total);
}

void recordTotal(const std::string& hosts, std::uint64_t total) {
  static_cast<void>(
      sys::writeFile(totalFile(hosts), std::to_string(total) + "\n", 0600));
}

// Evicts, under the exclusive lock, down to seven eighths of the bound: the
// stores after an eviction then add to the total without a scan until
// they pass the bound again.
std::uint64_t evictLocked(const std::string& hosts, const CacheBound& bound) {
  std::vector<Entry> entries = entriesOf(hosts);
  std::uint64_t total = 0;
  for (const Entry& entry : entries) {
    total += entry.bytes;
  }
  if (total > bound.bytes) {
    std::sort(
        entries.begin(), entries.end(),
        [](const Entry& a, const Entry& b) { return a.usedAt < b.usedAt; });
    const std::uint64_t target = bound.bytes - bound.bytes / 8;
    const std::int64_t graceFrom =
        static_cast<std::int64_t>(std::time(nullptr)) - bound.graceSeconds;
    for (const Entry& entry : entries) {
      if (total <= target || entry.usedAt > graceFrom) {
        break;
      }
      for (const char* suffix : kEntryFiles) {
        ::unlink((entry.base + suffix).c_str());
      }
      total -= entry.bytes;
    }
  }
  recordTotal(hosts, total);
  return total;
}

// Adds what a store under the exclusive lock added to the recorded total,
// and evicts once that passes the bound.
void accountLocked(const std::string& hosts, std::uint64_t before,
                   std::uint64_t after, const CacheBound& bound) {
  const std::optional<std::uint64_t> total = recordedTotal(hosts);
  if (!total) {
    evictLocked(hosts, bound);
    return;
  }
  const std::uint64_t grown = after >= before
                                  ? *total + (after - before)
                                  : *total - std::min(*total, before - after);
  if (grown > bound.bytes) {
    evictLocked(hosts, bound);
  } else {
    recordTotal(hosts, grown);
  }
}

// Stores the shared part compiled at `object` as `cached`, its digest
// `digest` beside it; a failure leaves the next build to compile it again.
void storeShared(const std::string& object, const std::string& digest,
                 const std::string& outDir, const std::string& cached,
                 const CacheBound& bound) {
  const std::string copy = outDir + "/shared-store.o";
  const std::string digestTemp = outDir + "/shared-digest";
  if (copyChecked(object, copy, digest) &&
      sys::writeFile(digestTemp, digest + "\n", 0600)) {
    const std::string hosts = folderOf(cached);
    const CacheLock lock(hosts, LOCK_EX);
    const std::uint64_t before = entryBytes(cached);
    ::rename(digestTemp.c_str(), (cached + kDigestSuffix).c_str());
    ::rename(copy.c_str(), cached.c_str());
    accountLocked(hosts, before, entryBytes(cached), bound);
  }
}

// privateCopy, for a caller that holds the lock.
sys::Expected<std::shared_ptr<const PrivateHost>> privateCopyLocked(
    const std::string& from, const std::string& digest,
    const std::string& runs) {
  std::string pattern = runs + "/" + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return sys::failErrno("cannot make a folder in " + displayPath(runs));
  }
  auto copy =
      std::make_shared<const PrivateHost>(pattern, pattern + "/symtab-host");
  if (sys::Status checked = copyChecked(from, copy->path, digest); !checked) {
    return checked.error();
  }
  return std::shared_ptr<const PrivateHost>(std::move(copy));
}

// Copies the cached shared part to `object` when its digest is the one
// recorded, under the shared lock; true when it did.
bool copySharedOut(const std::string& cached, const std::string& object) {
  const CacheLock lock(folderOf(cached), LOCK_SH);
  const std::string recorded = recordedDigest(cached);
  if (recorded.empty() || !copyChecked(cached, object, recorded)) {
    return false;
  }
  markUsed(cached);
  return true;
}

}  // namespace

std::string digestOfFile(const std::string& path) {
  const sys::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  return fd ? digestOf(fd.get()) : std::string();
}

std::optional<unsigned> parseCacheMegabytes(const char* word) {
  if (word == nullptr || word[0] < '0' || word[0] > '9') {
    return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(word, &end, 10);
  if (*end != '\0' || errno != 0 || value < 1 || value > (1UL << 20)) {
    return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

CacheBound cacheBound(unsigned megabytes) {
  CacheBound bound;
  const std::optional<unsigned> fromEnvironment =
      parseCacheMegabytes(std::getenv("SYMTAB_CACHE_SIZE"));
  const unsigned chosen =
      megabytes != 0 ? megabytes
                     : fromEnvironment.value_or(kDefaultCacheMegabytes);
  bound.bytes = std::uint64_t{chosen} << 20;
  return bound;
}

std::uint64_t evictPastBound(const std::string& hosts,
                             const CacheBound& bound) {
  const CacheLock lock(hosts, LOCK_EX);
  return evictLocked(hosts, bound);
}

sys::Expected<std::shared_ptr<const PrivateHost>> privateCopy(
    const std::string& from, const std::string& digest,
    const std::string& runs) {
  const CacheLock lock(folderOf(from), LOCK_SH);
  return privateCopyLocked(from, digest, runs);
}

sys::Status storeHost(const std::string& linked, const std::string& messages,
                      const std::string& digest, const std::string& outDir,
                      const std::string& host, const CacheBound& bound) {
  const std::string logTemp = outDir + "/messages";
  const std::string digestTemp = outDir + "/digest";
  // A copy of root's own, checked: the linked file may lie in another
  // user's folder, on another file system.
  const std::string hostTemp = outDir + "/host-store";
  if (const sys::Status copied = copyChecked(linked, hostTemp, digest);
      !copied) {
    return sys::fail("cannot store the host in the cache " + displayPath(host) +
                         ": " + copied.error().what,
                     copied.error().code);
  }
  if (!sys::writeFile(logTemp, messages, 0600) ||
      !sys::writeFile(digestTemp, digest + "\n", 0600)) {
    return sys::failErrno("cannot store the host in the cache " +
                          displayPath(host));
  }
  const std::string hosts = folderOf(host);
  const CacheLock lock(hosts, LOCK_EX);
  const std::uint64_t before = entryBytes(host);
  // The layout reader's answer, read again on each use of the host.
  const std::string layout = outDir + "/layout.txt";
  if (::rename(layout.c_str(), (host + ".layout").c_str()) != 0) {
    ::unlink((host + ".layout").c_str());
  }
  if (::rename(logTemp.c_str(), (host + ".log").c_str()) == 0 &&
      ::rename(digestTemp.c_str(), (host + kDigestSuffix).c_str()) == 0 &&
      ::rename(hostTemp.c_str(), host.c_str()) == 0) {
    accountLocked(hosts, before, entryBytes(host), bound);
    return {};
  }
  return sys::failErrno("cannot store the host in the cache " +
                        displayPath(host));
}

sys::Expected<HostBuildResult> fromCache(const std::string& host,
                                         const std::string& runs) {
  // Held until the copy is made: no eviction takes the entry from under it.
  const CacheLock lock(folderOf(host), LOCK_SH);
  struct stat info {};
  if (::lstat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return sys::fail({}, ENOENT);
  }
  const std::string digest = recordedDigest(host);
  sys::Expected<std::shared_ptr<const PrivateHost>> copy =
      digest.empty() ? sys::fail("has no digest recorded")
                     : privateCopyLocked(host, digest, runs);
  if (!copy) {
    ::unlink(host.c_str());
    return sys::fail("symtab-grade: the cached host " + displayPath(host) +
                     " " + copy.error().what + ": built again\n");
  }
  markUsed(host);
  HostBuildResult result;
  result.built = true;
  result.fromCache = true;
  result.cachePath = host;
  result.hostPath = (*copy)->path;
  result.privateHost = std::move(*copy);
  // Kept as they were shown; a log of an older grader goes through the
  // door now.
  result.messages =
      shown::asOutput(sys::readBounded(host + ".log", kMessageLimit));
  if (const sys::Expected<std::string> answer =
          sys::readFile(host + ".layout", kFileReadLimit)) {
    const Layout layout = parseLayout(*answer);
    result.chainsUnread = layout.why;
    result.placementUnchecked = layout.placementWhy;
  }
  return result;
}
void removeStale(const std::string& parent, const std::string& prefix) {
  std::vector<std::filesystem::path> stale;
  std::error_code failed;
  for (std::filesystem::directory_iterator entry(parent, failed), end;
       !failed && entry != end; entry.increment(failed)) {
    const std::string name = entry->path().filename().string();
    if (name.rfind(prefix, 0) != 0) {
      continue;
    }
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      stale.push_back(entry->path());
    }
  }
  for (const std::filesystem::path& path : stale) {
    removeTree(path.string());
  }
}

// The keys of the shared parts that a build of this process is compiling,
// each held by that build's claim.
class SharedClaim {
 public:
  // Holds the claim that take() took on `key`.
  explicit SharedClaim(std::string _key) : key(std::move(_key)) {}
  ~SharedClaim() {
    const std::lock_guard<std::mutex> lock(claimsMutex());
    claimed().erase(key);
    released().notify_all();
  }
  SharedClaim(const SharedClaim&) = delete;
  SharedClaim& operator=(const SharedClaim&) = delete;

  // Waits for any claim on `key` to be given up, holding `lock`.
  static void waitFor(const std::string& key,
                      std::unique_lock<std::mutex>& lock) {
    released().wait(lock, [&] { return claimed().count(key) == 0; });
  }
  static void take(const std::string& key) { claimed().insert(key); }
  static std::mutex& claimsMutex() {
    static std::mutex only;
    return only;
  }

 private:
  static std::set<std::string>& claimed() {
    static std::set<std::string> keys;
    return keys;
  }
  static std::condition_variable& released() {
    static std::condition_variable only;
    return only;
  }

  const std::string key;
};

namespace {

// The part in the cache as `object`, given to the compiler's user; false
// when it is not there or fails its check, an error when it cannot be given.
sys::Expected<bool> copyCachedShared(const Build& build,
                                     const std::string& cached,
                                     const std::string& object) {
  if (!copySharedOut(cached, object)) {
    ::unlink(object.c_str());
    return false;
  }
  // The linker reads the copy as the compiler's user.
  if (build.box.runAs && ::chown(object.c_str(), build.box.runAs->uid,
                                 build.box.runAs->gid) != 0) {
    const sys::Error given =
        sys::failErrno("symtab-grade: cannot give " + displayPath(object) +
                       " to the user " + build.box.runAs->name);
    return sys::fail(given.what + "\n", given.code);
  }
  return true;
}

// Where the unit `index` of the shared part is compiled, beside `object`.
std::string unitObject(const std::string& object, std::size_t index) {
  return object.substr(0, object.size() - 2) + "-" + std::to_string(index) +
         ".o";
}

}  // namespace

sys::Expected<SharedSide> sharedSide(const Build& build,
                                     const std::string& hostSources,
                                     const std::string& hosts,
                                     const std::string& object) {
  const sys::Expected<std::string> key = sharedSideKey(hostSources, build);
  if (!key) {
    return sys::fail(key.error().what + "\n", key.error().code);
  }
  SharedSide side;
  side.cached = hosts + "/shared-" + *key + ".o";
  std::unique_lock<std::mutex> lock(SharedClaim::claimsMutex());
  SharedClaim::waitFor(*key, lock);
  const sys::Expected<bool> copied =
      copyCachedShared(build, side.cached, object);
  if (!copied) {
    return copied.error();
  }
  if (*copied) {
    return side;
  }
  SharedClaim::take(*key);
  lock.unlock();
  side.claim = std::make_shared<const SharedClaim>(*key);
  for (std::size_t i = 0; i < std::size(kSharedUnits); ++i) {
    side.compiles.push_back(sharedStep(
        build, joinPath(hostSources, kSharedUnits[i]), unitObject(object, i)));
  }
  return side;
}

BuildStep joinStep(const SharedSide& side, const Build& build,
                   const std::string& object) {
  BuildStep step;
  step.argv = build.compiler;
  step.argv.insert(step.argv.end(), {"-r", "-nostdlib"});
  for (std::size_t i = 0; i < side.compiles.size(); ++i) {
    step.argv.push_back(unitObject(object, i));
  }
  step.argv.insert(step.argv.end(), {"-o", object});
  step.what = std::string("joining ") + kSharedSide + "'s part";
  return step;
}

void storeSharedSide(SharedSide& side, const Build& build,
                     const std::string& object) {
  const std::string digest = digestOfFile(object);
  if (!digest.empty()) {
    storeShared(object, digest, build.stagingDir, side.cached,
                cacheBound(build.limits.cacheMegabytes));
  }
  side.claim.reset();
}

}  // namespace hostbuild
