// The cache of built hosts, keyed by what their build read (Sources.h):
// each host beside its build's messages and the digest recorded when it was
// built, and the host's shared part, compiled once for every table. What is
// in the cache may have been rewritten since (a host without a sandbox can
// write there), so nothing is used from it but a private copy whose digest
// matches the one recorded.
#ifndef SYMTAB_BUILD_HOSTCACHE_H
#define SYMTAB_BUILD_HOSTCACHE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build/BuildSteps.h"
#include "build/Compile.h"
#include "build/HostBuild.h"

// A host that runs is never the file in the cache: a host without a sandbox
// runs with the teacher's rights and can rewrite any cached host, and the
// launcher opens its host by path for every test (and, in its sandbox,
// binds it by path), so no descriptor checked here could be handed to it.
// So the cached file is copied into a fresh file in a folder of this
// process's own (0700, under the cache's runs/), and that copy, read back
// through its own descriptor, is what the digest is checked on. Sandboxed
// hosts see neither the cache nor that folder; unsandboxed ones can reach
// anything the teacher can (README: what is contained).
class PrivateHost {
 public:
  PrivateHost(std::string _folder, std::string _path);
  ~PrivateHost();
  PrivateHost(const PrivateHost&) = delete;
  PrivateHost& operator=(const PrivateHost&) = delete;

  const std::string folder;
  const std::string path;
};

namespace hostbuild {

// SHA-256 of the file at `path`; empty when it cannot be read.
std::string digestOfFile(const std::string& path);

// A private copy, in a new folder of `runs`, of the host `from` whose
// digest is `digest`; an error when it cannot be made or its digest
// differs.
[[nodiscard]] sys::Expected<std::shared_ptr<const PrivateHost>> privateCopy(
    const std::string& from, const std::string& digest,
    const std::string& runs);

// The cache's bound. Each entry of `hosts` (a host or a shared part, with
// the files beside it) was last used when its .sha256 file says: a hit sets
// that time, so eviction is least recently used first. The bytes the
// entries hold are kept beside the folder, in `hosts`.size, so that a store
// adds its own and scans the folder only once the total passes the bound; a hit
// never scans.
//
// Graders of a class, and graders run at once by hand, share the cache, so
// `hosts`.lock, beside it, is locked: shared while a grader checks an entry and
// copies it out (fromCache, privateCopy), exclusive while one stores an entry
// or evicts. A grader never runs a file of the cache, only its private copy, so
// once its copy is made the entry may go; and an entry used in the last
// `graceSeconds` is never evicted, which covers the moment between a store
// and the copy that follows it outside the lock. The bound can thus be
// passed by what the last minute used, and by nothing else.
constexpr unsigned kDefaultCacheMegabytes = 1024;
constexpr std::int64_t kEvictionGraceSeconds = 60;

struct CacheBound {
  std::uint64_t bytes = std::uint64_t{kDefaultCacheMegabytes} << 20;
  std::int64_t graceSeconds = kEvictionGraceSeconds;
};

// A size in megabytes, 1 to 2^20, for --cache-size and SYMTAB_CACHE_SIZE;
// nothing when `word` is no such number.
std::optional<unsigned> parseCacheMegabytes(const char* word);

// The bound of `megabytes`, else of SYMTAB_CACHE_SIZE when it holds one,
// else the default.
CacheBound cacheBound(unsigned megabytes);

// When what the entries of `hosts` hold passes `bound`, evicts the least
// recently used down to seven eighths of it (so the stores that follow add
// to the total without a scan), those used in its grace period kept;
// records the
// total left in `hosts`.size and returns it. Takes the exclusive lock.
std::uint64_t evictPastBound(const std::string& hosts, const CacheBound& bound);

// Puts the built host, checked against `digest`, and its messages into the
// cache as `host`, its digest recorded beside it, each file staged in
// `outDir` and renamed into place whole (a concurrent build of the same key
// renames an identical one over it); then evicts past `bound`.
[[nodiscard]] sys::Status storeHost(const std::string& linked,
                                    const std::string& messages,
                                    const std::string& digest,
                                    const std::string& outDir,
                                    const std::string& host,
                                    const CacheBound& bound = {});

// The host `host` from the cache, run from its checked private copy. An
// error when there is none (ENOENT, and no words) or it fails its check
// (its words the line that says why, and it is removed).
[[nodiscard]] sys::Expected<HostBuildResult> fromCache(const std::string& host,
                                                       const std::string& runs);

// Removes the stale folders that a grader ended by SIGKILL left in
// `parent`: those named PREFIX-PID-... whose process is gone.
void removeStale(const std::string& parent, const std::string& prefix);

// The host's shared part for a build: in place already, from the cache, or
// the compiles of its units, to run beside the table's own. While a build
// holds the claim on a part not yet in the cache, another build of this
// process that needs the same part waits for it, so that a class graded at
// once compiles it once.
class SharedClaim;
struct SharedSide {
  // The compiles of the units (kSharedUnits), HostMain.cpp's first; empty
  // when the part is in place.
  std::vector<BuildStep> compiles;
  // The part's place in the cache.
  std::string cached;
  std::shared_ptr<const SharedClaim> claim;
};

// The host's shared part for `build`, as a checked copy at `object` (in
// the build's output folder) from the cache's `hosts`/shared-KEY.o when its
// digest is the one recorded; else the compiles that make it. An error
// whose words are the messages to show when its sources cannot be read or
// the cached part cannot be used.
[[nodiscard]] sys::Expected<SharedSide> sharedSide(
    const Build& build, const std::string& hostSources,
    const std::string& hosts, const std::string& object);

// The step that joins the compiled units of `side` into `object`, for the
// caller to run and judge.
BuildStep joinStep(const SharedSide& side, const Build& build,
                   const std::string& object);

// Stores the part joined at `object` in the cache, where a failure leaves
// the next build to compile it again, and gives up the claim.
void storeSharedSide(SharedSide& side, const Build& build,
                     const std::string& object);

}  // namespace hostbuild

#endif  // SYMTAB_BUILD_HOSTCACHE_H
