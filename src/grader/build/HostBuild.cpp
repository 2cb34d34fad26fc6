#include "build/HostBuild.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "build/BuildBox.h"
#include "build/Compile.h"
#include "build/Files.h"
#include "build/HostCache.h"
#include "build/SignatureCheck.h"
#include "build/Sources.h"
#include "sys/Io.h"
#include "sys/Process.h"

#ifndef SYMTAB_HOST_SOURCE_DIR
#define SYMTAB_HOST_SOURCE_DIR ""
#endif
#ifndef SYMTAB_HOST_INSTALL_DIR
#define SYMTAB_HOST_INSTALL_DIR "../share/symtab/host"
#endif

namespace hostbuild {
namespace {

// Where the build runs: in the box unless `sandbox` is off or, on auto,
// bubblewrap cannot start; false, with `error`, for on and no box.
bool chooseBox(SandboxMode sandbox, BuildBox& box, std::string& note,
               std::string& error) {
  if (sandbox == SandboxMode::kOff) {
    note = "symtab: the build ran unconfined (--sandbox off)\n";
    return true;
  }
  std::string why;
  box.confined = boxCanStart(box.bwrap, why);
  if (box.confined) {
    return true;
  }
  if (sandbox == SandboxMode::kOn) {
    error = "symtab-grade: --sandbox on, but " + why;
    return false;
  }
  note = "symtab: " + why + "; the build ran unconfined, with your rights\n";
  return true;
}

// The line that names what failed: for TableHost.cpp, the operations whose
// calls do not compile, found by the signature check.
std::string failureLine(const Plan& plan, const BuildStep& failed,
                        const Build& build) {
  std::string what = failed.what + " failed";
  if (failed.what != std::string("compiling ") + kTableSide) {
    return folderLine(plan.dir, what);
  }
  const std::string checkPath = build.box.outDir + "/SignatureCheck.cpp";
  if (!sys::writeFile(checkPath, signatureCheck(), 0600)) {
    return folderLine(plan.dir, what);
  }
  std::vector<BuildStep> check(1);
  check[0].argv = build.compiler;
  for (const char* flag : {"-std=c++17", "-fsyntax-only", "-iquote"}) {
    check[0].argv.emplace_back(flag);
  }
  check[0].argv.insert(check[0].argv.end(), {build.box.sourceDir, "-I",
                                             build.box.sourceDir, checkPath});
  check[0].what = "checking the suite's calls";
  runBuildSteps(check, build.box, build.limits);
  // The header is read from the build's own copy, never from the folder.
  const sys::Expected<std::string> header =
      sys::readFile(build.box.copyDir + "/SymbolTable.h", kFileReadLimit);
  const std::vector<std::string> differences =
      failedOperations(check[0].messages, header ? *header : std::string());
  if (differences.empty()) {
    return folderLine(plan.dir, what);
  }
  // The first difference on the folder's line, each other on a line of
  // its own.
  std::string lines = folderLine(plan.dir, what + ": " + differences[0]);
  for (std::size_t i = 1; i < differences.size(); ++i) {
    lines += "symtab: also, " + differences[i] + "\n";
  }
  return lines;
}

// The result of a build ended by a limit or a signal: its line, then what
// the compilers said.
HostBuildResult endedEarly(const Plan& plan, BuildEnding ending,
                           const Build& build, const std::string& said) {
  HostBuildResult result;
  result.started = true;
  result.sandboxed = build.box.confined;
  result.messages =
      folderLine(plan.dir, buildEndingText(ending, build.limits)) + plan.notes +
      said;
  return result;
}

HostBuildResult failed(const Plan& plan, const std::string& line,
                       const Build& build, const std::string& said) {
  HostBuildResult result;
  result.started = true;
  result.sandboxed = build.box.confined;
  result.messages = line + plan.notes + said;
  return result;
}

std::string messagesOf(const std::vector<BuildStep>& steps) {
  std::string said;
  for (const BuildStep& step : steps) {
    said += step.started || !step.startError.empty() ? stepMessages(step)
                                                     : std::string();
  }
  return said;
}

std::vector<BuildStep>::const_iterator firstFailed(
    const std::vector<BuildStep>& steps) {
  return std::find_if(steps.begin(), steps.end(), [](const BuildStep& step) {
    return !stepSucceeded(step);
  });
}

// Compiles the plan's sources and the host's table side in the box, then
// reads which of the sources' objects define main, and links the others
// with the two sides of the host; the host is `linked` in the box's output
// folder when `result.built`.
HostBuildResult compileHost(const Plan& plan, const std::string& hostSources,
                            const std::string& hosts, const Build& build,
                            const std::string& linked) {
  const std::string& out = build.box.outDir;
  const SharedSide shared =
      sharedSide(build, hostSources, hosts, out + "/shared.o");
  if (shared.ending != BuildEnding::kFinished) {
    return endedEarly(plan, shared.ending, build, shared.messages);
  }
  if (!shared.ready) {
    return failed(plan,
                  folderLine(plan.dir, std::string("compiling ") + kSharedSide +
                                           " failed"),
                  build, shared.messages);
  }
  std::vector<BuildStep> compiles;
  std::vector<BuildStep> symbols;
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    const std::string object = out + "/" + std::to_string(i) + ".o";
    compiles.push_back(compileStep(
        build, joinPath(build.box.sourceDir, plan.sources[i]), object));
    symbols.push_back(symbolStep(object, plan.sources[i]));
  }
  compiles.push_back(
      compileStep(build, joinPath(hostSources, kTableSide), out + "/table.o"));
  BuildEnding ending = runBuildSteps(compiles, build.box, build.limits);
  std::string said = messagesOf(compiles);
  if (ending != BuildEnding::kFinished) {
    return endedEarly(plan, ending, build, said);
  }
  if (const auto step = firstFailed(compiles); step != compiles.end()) {
    return failed(plan, failureLine(plan, *step, build), build, said);
  }
  ending = runBuildSteps(symbols, build.box, build.limits);
  if (ending != BuildEnding::kFinished) {
    return endedEarly(plan, ending, build, said + messagesOf(symbols));
  }
  if (const auto step = firstFailed(symbols); step != symbols.end()) {
    return failed(plan, folderLine(plan.dir, step->what + " failed"), build,
                  said + stepMessages(*step));
  }
  std::vector<std::string> leftOut;
  std::vector<std::string> objects;
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    if (listsMain(symbols[i].messages)) {
      leftOut.push_back(plan.sources[i]);
    } else {
      objects.push_back(symbols[i].argv.back());
    }
  }
  objects.insert(objects.end(), {out + "/table.o", out + "/shared.o"});
  std::vector<BuildStep> link = {linkStep(build, objects, linked)};
  ending = runBuildSteps(link, build.box, build.limits);
  said = leftOutLine(leftOut) + said + stepMessages(link[0]);
  if (ending != BuildEnding::kFinished) {
    return endedEarly(plan, ending, build, said);
  }
  if (!stepSucceeded(link[0])) {
    return failed(plan, folderLine(plan.dir, "linking failed"), build, said);
  }
  HostBuildResult result;
  result.started = true;
  result.sandboxed = build.box.confined;
  result.messages = plan.notes + said;
  result.built = true;
  return result;
}

HostBuildResult failure(std::string line) {
  HostBuildResult result;
  result.messages = std::move(line) + "\n";
  return result;
}

// The home folder the password database gives this user; empty for none.
// getpwuid_r, as class grading builds on many threads.
std::string passwordHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) !=
          0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

std::string hostSourcesFolder(std::string& error) {
  std::vector<std::string> tried;
  if (const sys::Expected<std::string> program = sys::selfExe()) {
    tried.push_back(program->substr(0, program->rfind('/')) + "/" +
                    SYMTAB_HOST_INSTALL_DIR);
  }
  if (SYMTAB_HOST_SOURCE_DIR[0] != '\0') {
    tried.emplace_back(SYMTAB_HOST_SOURCE_DIR);
  }
  for (const std::string& folder : tried) {
    if (isRegularFile(folder + "/TableHost.cpp")) {
      return absolutePath(folder);
    }
  }
  error = "symtab-grade: cannot find the table host's sources (TableHost.cpp)";
  for (std::size_t i = 0; i < tried.size(); ++i) {
    error += (i == 0 ? " in " : " or ") + displayPath(tried[i]);
  }
  return {};
}

HostBuildResult build(const HostBuildOptions& options) {
  const std::string dir = absolutePath(options.tableDir);
  if (buildStopSignal() != 0) {
    return failure(folderLine(
        dir, buildEndingText(BuildEnding::kStopped, options.limits)));
  }
  if (std::string line = missingFilesLine(dir); !line.empty()) {
    HostBuildResult result;
    result.messages = line;
    return result;
  }
  std::string error;
  const std::string hostSources = options.hostSourceDir.empty()
                                      ? findHostSources(error)
                                      : absolutePath(options.hostSourceDir);
  if (hostSources.empty()) {
    return failure(error);
  }
  const std::string cache = options.cacheDir.empty()
                                ? defaultCacheDir(error)
                                : absolutePath(options.cacheDir);
  if (cache.empty()) {
    return failure(error);
  }
  Build build;
  build.compiler = compilerCommand(options.compiler);
  build.limits = options.limits;
  build.sanitize = options.sanitize;
  std::string boxNote;
  if (!chooseBox(options.sandbox, build.box, boxNote, error)) {
    return failure(error);
  }
  const std::string hosts = cache + "/hosts";
  const std::string runs = cache + "/runs";
  for (const std::string& folder : {hosts, runs}) {
    const sys::Status made = sys::makeFolders(folder, 0700);
    if (!made) {
      return failure("symtab: no cache for table hosts: " + made.error().what);
    }
  }
  removeStale(hosts, "build-");
  removeStale(runs, "");
  const ScratchFolder scratch(hosts);
  if (scratch.path.empty()) {
    return failure("symtab: cannot make a build folder in " +
                   displayPath(hosts) + ": " + std::strerror(errno));
  }
  std::vector<std::string> taken;
  build.box.copyDir = copyPlace(scratch.path, dir, taken);
  const FolderCopy copy = copyFolder(dir, build.box.copyDir);
  if (!copy.ok) {
    return failure("symtab: cannot copy the table folder " + displayPath(dir) +
                   ": " + copy.error);
  }
  build.box.sourceDir =
      build.box.confined ? boxedSourceDir(dir) : build.box.copyDir;
  std::vector<FolderCopy> shares;
  std::vector<std::string> shareDirs;
  for (const std::string& given : options.shareDirs) {
    const std::string share = absolutePath(given);
    const std::string place = copyPlace(scratch.path, share, taken);
    shares.push_back(copyFolder(share, place));
    if (!shares.back().ok) {
      return failure("symtab: cannot copy the shared folder " +
                     displayPath(share) + ": " + shares.back().error);
    }
    shareDirs.push_back(share);
    build.box.shares.emplace_back(place, boxedSourceDir(share));
  }
  build.box.hostSources = hostSources;
  build.box.outDir = scratch.path + "/out";
  std::string resolvedCompiler;
  if (build.box.confined) {
    build.box.compilerPrefix =
        compilerInstallation(build.compiler[0], resolvedCompiler);
  }
  Plan plan;
  plan.dir = dir;
  if (!makePlan(copy, shares, shareDirs, hostSources, build, plan, error)) {
    return failure(error);
  }
  plan.notes = boxNote + plan.notes;
  const std::string host = hosts + "/" + plan.key;
  std::string cacheNote;
  HostBuildResult cached = fromCache(host, runs, cacheNote);
  if (cached.built) {
    cached.started = true;
    cached.sandboxed = build.box.confined;
    return cached;
  }
  if (!build.box.compilerPrefix.empty()) {
    // The box has no PATH entry of the teacher's for it.
    build.compiler[0] = resolvedCompiler;
  }
  const std::string linked = build.box.outDir + "/symtab-host";
  HostBuildResult result = compileHost(plan, hostSources, hosts, build, linked);
  if (!result.built) {
    result.messages = cacheNote + result.messages;
    return result;
  }
  const std::string digest = digestOfFile(linked);
  result.built = false;
  if (digest.empty() ||
      !storeHost(linked, result.messages, digest, build.box.outDir, host)) {
    result.messages += "symtab: cannot store the host in the cache " +
                       displayPath(host) + ": " + std::strerror(errno) + "\n";
    return result;
  }
  std::shared_ptr<const PrivateHost> ownCopy =
      privateCopy(host, digest, runs, error);
  if (ownCopy == nullptr) {
    result.messages += "symtab: the host just built in " + displayPath(host) +
                       " " + error + "\n";
    return result;
  }
  // Said once, not kept with the host's messages.
  result.messages = cacheNote + result.messages;
  result.built = true;
  result.cachePath = host;
  result.hostPath = ownCopy->path;
  result.privateHost = std::move(ownCopy);
  return result;
}

}  // namespace
}  // namespace hostbuild

std::string defaultCacheDir(std::string& error) {
  // XDG: a relative XDG_CACHE_HOME is to be ignored.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    return absolutePath(std::string(xdg) + "/symtab");
  }
  const char* home = std::getenv("HOME");
  std::string homeDir = home != nullptr ? home : "";
  if (homeDir.empty() || homeDir[0] != '/') {
    homeDir = hostbuild::passwordHome();
  }
  if (homeDir.empty() || homeDir[0] != '/') {
    error = "symtab: no cache folder: set XDG_CACHE_HOME or HOME";
    return {};
  }
  return absolutePath(homeDir + "/.cache/symtab");
}

std::string findHostSources(std::string& error) {
  return hostbuild::hostSourcesFolder(error);
}

HostBuildResult buildHost(const HostBuildOptions& options) {
  return hostbuild::build(options);
}
