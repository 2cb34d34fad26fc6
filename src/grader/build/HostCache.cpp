#include "build/HostCache.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "build/Files.h"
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
// back through its own descriptor, against `digest`; empty when it matches,
// else what went wrong.
std::string copyChecked(const std::string& from, const std::string& to,
                        const std::string& digest) {
  const sys::Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const sys::Fd out(::open(
      to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  const bool copied = in && out && copyInto(in.get(), out.get());
  const std::string got = copied ? digestOf(out.get()) : std::string();
  if (!copied) {
    return "cannot copy " + displayPath(from) + ": " + std::strerror(errno);
  }
  if (got != digest) {
    return "differs from the digest recorded when it was built";
  }
  return {};
}

// The digest recorded for the cached host at `host`; empty when none is.
std::string recordedDigest(const std::string& host) {
  const sys::Expected<std::string> text =
      sys::readFile(host + ".sha256", kFileReadLimit);
  if (!text || text->size() < 64) {
    return {};
  }
  return text->substr(0, 64);
}

// Stores the shared part compiled at `object` as `cached`, its digest
// `digest` beside it; a failure leaves the next build to compile it again.
void storeShared(const std::string& object, const std::string& digest,
                 const std::string& outDir, const std::string& cached) {
  const std::string copy = outDir + "/shared-store.o";
  const std::string digestTemp = outDir + "/shared-digest";
  if (copyChecked(object, copy, digest).empty() &&
      sys::writeFile(digestTemp, digest + "\n", 0600)) {
    ::rename(digestTemp.c_str(), (cached + ".sha256").c_str());
    ::rename(copy.c_str(), cached.c_str());
  }
}

}  // namespace

std::string digestOfFile(const std::string& path) {
  const sys::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  return fd ? digestOf(fd.get()) : std::string();
}

std::shared_ptr<const PrivateHost> privateCopy(const std::string& from,
                                               const std::string& digest,
                                               const std::string& runs,
                                               std::string& error) {
  std::string pattern = runs + "/" + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a folder in " + displayPath(runs) + ": " +
            std::strerror(errno);
    return nullptr;
  }
  auto copy =
      std::make_shared<const PrivateHost>(pattern, pattern + "/symtab-host");
  error = copyChecked(from, copy->path, digest);
  return error.empty() ? copy : nullptr;
}

bool storeHost(const std::string& linked, const std::string& messages,
               const std::string& digest, const std::string& outDir,
               const std::string& host) {
  const std::string logTemp = outDir + "/messages";
  const std::string digestTemp = outDir + "/digest";
  // A copy of root's own, checked: the linked file may lie in another
  // user's folder, on another file system.
  const std::string hostTemp = outDir + "/host-store";
  return copyChecked(linked, hostTemp, digest).empty() &&
         sys::writeFile(logTemp, messages, 0600) &&
         sys::writeFile(digestTemp, digest + "\n", 0600) &&
         ::rename(logTemp.c_str(), (host + ".log").c_str()) == 0 &&
         ::rename(digestTemp.c_str(), (host + ".sha256").c_str()) == 0 &&
         ::rename(hostTemp.c_str(), host.c_str()) == 0;
}

HostBuildResult fromCache(const std::string& host, const std::string& runs,
                          std::string& note) {
  HostBuildResult result;
  struct stat info {};
  if (::lstat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return result;
  }
  std::string error;
  const std::string digest = recordedDigest(host);
  std::shared_ptr<const PrivateHost> copy =
      digest.empty() ? nullptr : privateCopy(host, digest, runs, error);
  if (copy == nullptr) {
    note = "symtab: the cached host " + displayPath(host) + " " +
           (digest.empty() ? "has no digest recorded" : error) +
           ": built again\n";
    ::unlink(host.c_str());
    return result;
  }
  result.built = true;
  result.fromCache = true;
  result.cachePath = host;
  result.hostPath = copy->path;
  result.privateHost = std::move(copy);
  result.messages = sys::readBounded(host + ".log", kMessageLimit);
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

SharedSide sharedSide(const Build& build, const std::string& hostSources,
                      const std::string& hosts, const std::string& object) {
  static std::mutex oneAtATime;
  const std::lock_guard<std::mutex> lock(oneAtATime);
  SharedSide side;
  std::string error;
  const std::string key = sharedSideKey(hostSources, build, error);
  if (key.empty()) {
    side.messages = error + "\n";
    return side;
  }
  const std::string cached = hosts + "/shared-" + key + ".o";
  const std::string recorded = recordedDigest(cached);
  if (!recorded.empty() && copyChecked(cached, object, recorded).empty()) {
    // The linker reads the copy as the compiler's user.
    side.ready =
        !build.box.runAs || ::chown(object.c_str(), build.box.runAs->uid,
                                    build.box.runAs->gid) == 0;
    return side;
  }
  ::unlink(object.c_str());
  std::vector<BuildStep> steps = {
      sharedStep(build, joinPath(hostSources, kSharedSide), object)};
  side.ending = runBuildSteps(steps, build.box, build.limits);
  side.messages = stepMessages(steps[0]);
  if (side.ending != BuildEnding::kFinished || !stepSucceeded(steps[0])) {
    return side;
  }
  const std::string digest = digestOfFile(object);
  side.ready = !digest.empty();
  if (side.ready) {
    storeShared(object, digest, build.stagingDir, cached);
  }
  return side;
}

}  // namespace hostbuild
