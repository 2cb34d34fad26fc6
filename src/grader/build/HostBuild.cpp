#include "build/HostBuild.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "build/BuildBox.h"
#include "build/BuildGroups.h"
#include "build/BuildSteps.h"
#include "build/Compile.h"
#include "build/CompilerPlace.h"
#include "build/Files.h"
#include "build/FolderCopy.h"
#include "build/HostCache.h"
#include "build/InheritedLimits.h"
#include "build/Layout.h"
#include "build/SignatureCheck.h"
#include "build/Sources.h"
#include "sys/Io.h"
#include "sys/Privilege.h"
#include "sys/Process.h"
#include "sys/TaskGroup.h"

#ifndef SYMTAB_HOST_SOURCE_DIR
// Empty stands for no such folder; hostSourcesFolder() then leaves it out of its search.
#define SYMTAB_HOST_SOURCE_DIR ""
#endif
#ifndef SYMTAB_HOST_INSTALL_DIR
// Joined to the folder of the running program: from /usr/bin it gives
// /usr/bin/../share/symtab/host.
#define SYMTAB_HOST_INSTALL_DIR "../share/symtab/host"
#endif

namespace hostbuild {
namespace {

// The line that names what failed: for TableHost.cpp, the operations whose
// calls do not compile, found by the signature check.
std::string failureLine(const Plan& plan, const BuildStep& failed,
                        const Build& build) {
  std::string what = failed.what + " failed";
  if (failed.what != std::string("compiling ") + kTableSide) {
    return folderLine(plan.dir, what);
  }
  const std::string checkPath = build.box.outDir + "/SignatureCheck.cpp";
  // Readable by a compiler running as another user: it holds nothing secret.
  if (!sys::writeFile(checkPath, signatureCheck(), 0644)) {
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
    lines += "symtab-grade: also, " + differences[i] + "\n";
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
  result.messages = shown::asOutput(
      folderLine(plan.dir, buildEndingText(ending, build.limits)) + plan.notes +
      said);
  return result;
}

HostBuildResult failed(const Plan& plan, const std::string& line,
                       const Build& build, const std::string& said) {
  HostBuildResult result;
  result.started = true;
  result.sandboxed = build.box.confined;
  result.messages = shown::asOutput(line + plan.notes + said);
  return result;
}

std::string messagesOf(const std::vector<BuildStep>& steps) {
  std::string said;
  for (const BuildStep& step : steps) {
    // A step that was never reached has neither started nor a startError. Without this test
    // stepMessages() would report it as a compiler that cannot be run, with no reason after the
    // colon.
    said += step.started || !step.startError.empty() ? stepMessages(step)
                                                     : std::string();
  }
  return said;
}

// A step that never started counts as failed too, so compileHost() looks at the build's ending
// first; otherwise a build out of time would be blamed on a step it had not reached.
std::vector<BuildStep>::const_iterator firstFailed(
    const std::vector<BuildStep>& steps) {
  return std::find_if(steps.begin(), steps.end(), [](const BuildStep& step) {
    return !stepSucceeded(step);
  });
}

// The line for a step of the shared part that failed.
std::string sharedFailureLine(const Plan& plan, const BuildStep& step) {
  return folderLine(plan.dir, step.what + " failed");
}

// Joins the shared part's compiled units at `object` and stores it in the
// cache; the result that says why not when that fails. Nothing to do when
// the part came from the cache.
std::optional<HostBuildResult> joinShared(const Plan& plan, SharedSide& shared,
                                          const Build& build,
                                          const std::string& object,
                                          const std::string& said) {
  if (shared.compiles.empty()) {
    return std::nullopt;
  }
  std::vector<BuildStep> join = {joinStep(shared, build, object)};
  const BuildEnding ending = runBuildSteps(join, build.box, build.limits);
  if (ending != BuildEnding::kFinished) {
    return endedEarly(plan, ending, build, said + stepMessages(join[0]));
  }
  if (!stepSucceeded(join[0])) {
    return failed(plan, sharedFailureLine(plan, join[0]), build,
                  stepMessages(join[0]));
  }
  storeSharedSide(shared, build, object);
  return std::nullopt;
}

// The compiled objects that are linked, with the symbol listings that say
// which of the sources' objects define main.
struct Objects {
  std::vector<BuildStep> compiles;
  std::vector<BuildStep> symbols;
};

Objects objectSteps(const Plan& plan, const std::string& hostSources,
                    const Build& build, const Layout& layout) {
  const std::string& out = build.box.outDir;
  Objects steps;
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    const std::string object = out + "/" + std::to_string(i) + ".o";
    steps.compiles.push_back(compileStep(
        build, joinPath(build.box.sourceDir, plan.sources[i]), object));
    steps.symbols.push_back(symbolStep(object, plan.sources[i]));
  }
  BuildStep tableSide =
      compileStep(build, joinPath(hostSources, kTableSide), out + "/table.o");
  tableSide.argv.insert(tableSide.argv.begin() +
                            static_cast<std::ptrdiff_t>(build.compiler.size()),
                        layout.defines.begin(), layout.defines.end());
  steps.compiles.push_back(std::move(tableSide));
  return steps;
}

// Links the objects of the sources that do not define main with the two
// sides of the host into `linked`; `said` gains the line for those left out
// and the linker's messages.
HostBuildResult linkHost(const Plan& plan, const Objects& steps,
                         const Build& build, const std::string& linked,
                         std::string said) {
  const std::string& out = build.box.outDir;
  std::vector<std::string> leftOut;
  std::vector<std::string> objects;
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    if (listsMain(steps.symbols[i].messages)) {
      leftOut.push_back(plan.sources[i]);
    } else {
      objects.push_back(steps.symbols[i].argv.back());
    }
  }
  // The host's own side first: its .preinit_array entry, which refuses the
  // host execve (HostMain.cpp), then comes before any of the table's.
  objects.insert(objects.begin(), out + "/shared.o");
  objects.push_back(out + "/table.o");
  std::vector<BuildStep> link = {linkStep(build, objects, linked)};
  const BuildEnding ending = runBuildSteps(link, build.box, build.limits);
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
  result.messages = shown::asOutput(plan.notes + said);
  result.built = true;
  return result;
}

// The line that says why the chains cannot be read; empty when they can, or
// when no reader ran.
std::string unreadLine(const Layout& layout) {
  if (layout.read || layout.why.empty()) {
    return {};
  }
  return "symtab: the grader cannot read this table's chains: " + layout.why +
         "\n";
}

// The table's layout, read in the box; with no reader to run, or one that
// failed, the host falls back to the interface's names. A reader stopped by
// one of the build's limits stops the build: the compiler, reading the same
// header, would be stopped by it too.
Layout readLayout(const Build& build, BuildEnding& ending, std::string& said) {
  if (build.box.layoutProgram.empty()) {
    return {};
  }
  const std::string answer = build.box.outDir + "/layout.txt";
  std::vector<BuildStep> step = {
      layoutStep(build, build.box.layoutProgram, answer)};
  ending = runBuildSteps(step, build.box, build.limits);
  if (ending != BuildEnding::kFinished || !stepSucceeded(step[0])) {
    said = ending != BuildEnding::kFinished ? stepMessages(step[0]) : "";
    return {};
  }
  const sys::Expected<std::string> written =
      sys::readFile(answer, kFileReadLimit);
  return written ? parseLayout(*written) : Layout{};
}

// Compiles the plan's sources and the host's table side in the box, then
// reads which of the sources' objects define main, and links the others
// with the two sides of the host; the host is `linked` in the box's output
// folder when `result.built`.
HostBuildResult compileHost(const Plan& plan, const std::string& hostSources,
                            const std::string& hosts, const Build& build,
                            const std::string& linked) {
  const std::string sharedObject = build.box.outDir + "/shared.o";
  sys::Expected<SharedSide> shared =
      sharedSide(build, hostSources, hosts, sharedObject);
  if (!shared) {
    return failed(plan,
                  folderLine(plan.dir, std::string("compiling ") + kSharedSide +
                                           " failed"),
                  build, shared.error().what);
  }
  BuildEnding ending = BuildEnding::kFinished;
  std::string readerSaid;
  const Layout layout = readLayout(build, ending, readerSaid);
  if (ending != BuildEnding::kFinished) {
    return endedEarly(plan, ending, build, readerSaid);
  }
  Objects steps = objectSteps(plan, hostSources, build, layout);
  // The shared part's units, when the cache has not got it, compile beside
  // the table's files, and first, as they take the longest.
  const std::size_t sharedCount = shared->compiles.size();
  std::vector<BuildStep> compiles = std::move(shared->compiles);
  compiles.insert(compiles.end(),
                  std::make_move_iterator(steps.compiles.begin()),
                  std::make_move_iterator(steps.compiles.end()));
  ending = runBuildSteps(compiles, build.box, build.limits);
  const auto tableStart =
      compiles.begin() + static_cast<std::ptrdiff_t>(sharedCount);
  shared->compiles.assign(std::make_move_iterator(compiles.begin()),
                          std::make_move_iterator(tableStart));
  steps.compiles.assign(std::make_move_iterator(tableStart),
                        std::make_move_iterator(compiles.end()));
  const std::string said = unreadLine(layout) + messagesOf(steps.compiles);
  if (ending != BuildEnding::kFinished) {
    return endedEarly(plan, ending, build, messagesOf(shared->compiles) + said);
  }
  if (const auto step = firstFailed(shared->compiles);
      step != shared->compiles.end()) {
    return failed(plan, sharedFailureLine(plan, *step), build,
                  stepMessages(*step));
  }
  // Stored even when the table's own files failed, so that the next
  // build, or one waiting for the claim, need not compile it again.
  if (std::optional<HostBuildResult> notJoined =
          joinShared(plan, *shared, build, sharedObject, said)) {
    return std::move(*notJoined);
  }
  if (const auto step = firstFailed(steps.compiles);
      step != steps.compiles.end()) {
    return failed(plan, failureLine(plan, *step, build), build, said);
  }
  ending = runBuildSteps(steps.symbols, build.box, build.limits);
  if (ending != BuildEnding::kFinished) {
    return endedEarly(plan, ending, build, said + messagesOf(steps.symbols));
  }
  if (const auto step = firstFailed(steps.symbols);
      step != steps.symbols.end()) {
    return failed(plan, folderLine(plan.dir, step->what + " failed"), build,
                  said + stepMessages(*step));
  }
  HostBuildResult result = linkHost(plan, steps, build, linked, said);
  result.chainsUnread = layout.why;
  result.placementUnchecked = layout.placementWhy;
  return result;
}

HostBuildResult failure(std::string line) {
  HostBuildResult result;
  result.messages = shown::asOutput(line + "\n");
  return result;
}

// The home folder the password database gives this user; empty for none.
// getpwuid_r, as class grading builds on many threads.
std::string passwordHome() {
  // sysconf gives -1 when the system names no size, hence the fixed one.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is not an error to getpwuid_r: it returns 0 and leaves found null, so
  // both are tested. pw_dir points into buffer, and returning it as a string copies it before
  // buffer is gone.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) !=
          0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

sys::Expected<std::string> hostSourcesFolder() {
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
  std::string error =
      "symtab-grade: cannot find the table host's sources (TableHost.cpp)";
  for (std::size_t i = 0; i < tried.size(); ++i) {
    error += (i == 0 ? " in " : " or ") + displayPath(tried[i]);
  }
  return sys::fail(error, ENOENT);
}

// The cache's folders of built hosts and of their private copies, made
// when missing and swept of what a grader killed outright left.
struct CacheFolders {
  std::string folder;
  std::string hosts;
  std::string runs;
};

sys::Expected<CacheFolders> openCache(const std::string& cache) {
  const CacheFolders folders{cache, cache + "/hosts", cache + "/runs"};
  for (const std::string& folder : {folders.hosts, folders.runs}) {
    const sys::Status made = sys::makeFolders(folder, 0700);
    if (!made) {
      return sys::fail(
          "symtab-grade: no cache for table hosts: " + made.error().what,
          made.error().code);
    }
  }
  removeStale(folders.hosts, "build-");
  removeStale(folders.runs, "");
  return folders;
}

// What a build compiles: the copies of the table's folder `dir` and of the
// shared folders, placed in `scratch` and shown to the compiler through
// `build.box`.
struct Copies {
  FolderCopy table;
  std::vector<FolderCopy> shares;
  std::vector<std::string> shareDirs;
};

sys::Expected<Copies> copySources(const std::string& dir,
                                  const HostBuildOptions& options,
                                  const std::string& scratch, BuildBox& box) {
  Copies copies;
  std::vector<std::string> taken;
  box.copyDir = copyPlace(scratch, dir, taken);
  sys::Expected<FolderCopy> table = copyFolder(dir, box.copyDir);
  if (!table) {
    return sys::fail("symtab-grade: cannot copy the table folder " +
                     displayPath(dir) + ": " + table.error().what);
  }
  copies.table = std::move(*table);
  box.sourceDir = box.confined ? boxedSourceDir(dir) : box.copyDir;
  for (const std::string& given : options.shareDirs) {
    const std::string share = absolutePath(given);
    const std::string place = copyPlace(scratch, share, taken);
    sys::Expected<FolderCopy> shared = copyFolder(share, place);
    if (!shared) {
      return sys::fail("symtab-grade: cannot copy the shared folder " +
                       displayPath(share) + ": " + shared.error().what);
    }
    copies.shares.push_back(std::move(*shared));
    copies.shareDirs.push_back(share);
    box.shares.emplace_back(place, boxedSourceDir(share));
  }
  return copies;
}

// The host just built at `linked`, stored in the cache as `host` and run
// from a private copy in `runs`; `result` says what the build said, after
// `cacheNote` once it runs.
HostBuildResult storeBuilt(HostBuildResult result, const std::string& linked,
                           const Build& build, const std::string& host,
                           const std::string& runs,
                           const std::string& cacheNote) {
  const std::string digest = digestOfFile(linked);
  result.built = false;
  if (digest.empty()) {
    result.messages +=
        shown::asOutput("symtab-grade: cannot store the host in the cache " +
                        displayPath(host) + ": " + std::strerror(errno) + "\n");
    return result;
  }
  if (const sys::Status stored =
          storeHost(linked, result.messages.text(), digest, build.stagingDir,
                    host, cacheBound(build.limits.cacheMegabytes));
      !stored) {
    result.messages +=
        shown::asOutput("symtab-grade: " + stored.error().what + "\n");
    return result;
  }
  sys::Expected<std::shared_ptr<const PrivateHost>> ownCopy =
      privateCopy(host, digest, runs);
  if (!ownCopy) {
    result.messages +=
        shown::asOutput("symtab-grade: the host just built in " +
                        displayPath(host) + " " + ownCopy.error().what + "\n");
    return result;
  }
  // Said once, not kept with the host's messages.
  result.messages = shown::asOutput(cacheNote) + result.messages;
  result.built = true;
  result.cachePath = host;
  result.hostPath = (*ownCopy)->path;
  result.privateHost = std::move(*ownCopy);
  return result;
}

// The compiler, its limits and where it runs, with the line that says
// where it ran unconfined (empty in the box).
struct ChosenBuild {
  Build build;
  std::string boxNote;
};

// An error for --sandbox on and no box.
sys::Expected<ChosenBuild> chooseBuild(const HostBuildOptions& options) {
  ChosenBuild chosen;
  Build& build = chosen.build;
  build.compiler = compilerCommand(options.compiler);
  std::string lowered;
  build.limits =
      withinInherited(options.limits, HardLimits::inherited(), lowered);
  build.sanitize = options.sanitize;
  sys::Expected<std::string> note =
      chooseBuildBox(options.sandbox, build.box, options.tableUser);
  if (!note) {
    return note.error();
  }
  chosen.boxNote = std::move(*note) + lowered;
  return chosen;
}

// The box shows the system's folders, and the compiler's when it lies
// outside them and --compiler-dir names a folder that may be shown: that
// folder is then build.box.compilerPrefix, and the driver's real path is
// returned (empty when nothing of the compiler lies outside them); an error,
// with the line that says why, otherwise.
sys::Expected<std::string> placeCompiler(const HostBuildOptions& options,
                                         const std::string& dir,
                                         const std::string& cache,
                                         Build& build) {
  std::string compilerDir;
  if (!options.compilerDir.empty()) {
    char real[PATH_MAX];
    struct stat info {};
    if (::realpath(absolutePath(options.compilerDir).c_str(), real) ==
            nullptr ||
        ::stat(real, &info) != 0 || !S_ISDIR(info.st_mode)) {
      return sys::fail("symtab-grade: --compiler-dir " + options.compilerDir +
                       " is not a folder");
    }
    compilerDir = real;
  }
  std::vector<KeptFolder> kept = {{dir, "the submission"},
                                  {cache, "the cache"}};
  for (const std::string& folder : options.keptFromCompilerDir) {
    kept.push_back({absolutePath(folder), "the results or a submission"});
  }
  const CompilerPlace place = locateCompiler(build.compiler, build.limits);
  if (std::string refused = compilerRefusal(place, compilerDir, kept);
      !refused.empty()) {
    return sys::fail(std::move(refused));
  }
  if (compilerDir.empty()) {
    return std::string();
  }
  build.box.compilerPrefix = compilerDir;
  return place.driver;
}

// The line that says the box shows the compiler's folder; empty for none.
std::string compilerNote(const BuildBox& box) {
  if (box.compilerPrefix.empty()) {
    return {};
  }
  return "symtab-grade: the build's box shows the system's folders and, "
         "read-only, the compiler's " +
         box.compilerPrefix + "\n";
}

// Where a build as an unprivileged user happens: a folder of its own,
// outside root's cache (which it could not reach), holding root's own copy
// of the host's sources, which the user can read wherever root keeps ours,
// and a build folder the user is given; the cache stays root's. The build
// folder is declared last, so that it is removed first.
struct UnprivilegedPlace {
  std::unique_ptr<sys::UnprivilegedScratch> table;
  std::string hostSources;
  std::unique_ptr<ScratchFolder> scratch;
};

sys::Expected<UnprivilegedPlace> prepareUnprivileged(
    const sys::Identity& who, const std::string& hostSources) {
  sys::Expected<std::unique_ptr<sys::UnprivilegedScratch>> made =
      sys::UnprivilegedScratch::make(who);
  if (!made) {
    return sys::fail("symtab-grade: " + made.error().what, made.error().code);
  }
  UnprivilegedPlace place;
  place.table = std::move(*made);
  const sys::Expected<std::string> placed =
      place.table->placeFolder(hostSources, "host");
  if (!placed) {
    return sys::fail("symtab-grade: " + placed.error().what,
                     placed.error().code);
  }
  place.hostSources = *placed;
  place.scratch = std::make_unique<ScratchFolder>(place.table->work());
  if (place.scratch->path.empty()) {
    return sys::failErrno("symtab-grade: cannot make a build folder in " +
                          place.table->work());
  }
  return place;
}

// Builds the host of the table in `dir` in the folder `place` (the scratch
// folder `scratch`, or the unprivileged user's) once the cache and the box
// are chosen; what goes into the cache is staged in `scratch`.
HostBuildResult buildInScratch(const std::string& dir,
                               const HostBuildOptions& options,
                               const std::string& hostSources,
                               const CacheFolders& cache,
                               const std::string& scratch,
                               const std::string& place, Build build,
                               const std::string& boxNote) {
  sys::Expected<Copies> copies = copySources(dir, options, place, build.box);
  if (!copies) {
    return failure(copies.error().what);
  }
  build.box.hostSources = hostSources;
  build.box.outDir = place + "/out";
  build.stagingDir = scratch + "/out";
  if (build.box.runAs) {
    if (const sys::Status given = sys::giveTree(place, *build.box.runAs);
        !given) {
      return failure("symtab-grade: " + given.error().what);
    }
  }
  std::string resolvedCompiler;
  if (build.box.confined) {
    sys::Expected<std::string> placed =
        placeCompiler(options, dir, cache.folder, build);
    if (!placed) {
      return failure(placed.error().what);
    }
    resolvedCompiler = std::move(*placed);
  }
  build.box.layoutProgram = options.readLayout ? layoutProgram() : "";
  sys::Expected<Plan> plan = makePlan(dir, copies->table, copies->shares,
                                      copies->shareDirs, hostSources, build);
  if (!plan) {
    return failure(plan.error().what);
  }
  plan->notes = boxNote + compilerNote(build.box) + plan->notes;
  const std::string host = cache.hosts + "/" + plan->key;
  sys::Expected<HostBuildResult> cached = fromCache(host, cache.runs);
  if (cached) {
    cached->started = true;
    cached->sandboxed = build.box.confined;
    cached->contentsKey = plan->contentsKey;
    return std::move(*cached);
  }
  const std::string cacheNote = cached.error().what;
  if (!build.box.compilerPrefix.empty() && !resolvedCompiler.empty()) {
    // The box has no PATH entry of the teacher's for it.
    build.compiler[0] = resolvedCompiler;
  }
  const std::string linked = build.box.outDir + "/symtab-host";
  HostBuildResult result =
      compileHost(*plan, hostSources, cache.hosts, build, linked);
  if (!result.built) {
    result.messages = shown::asOutput(cacheNote) + result.messages;
    return result;
  }
  result.contentsKey = plan->contentsKey;
  return storeBuilt(std::move(result), linked, build, host, cache.runs,
                    cacheNote);
}

// The kernel's count of a build's tasks: a folder of the grader's own and
// the build's group in it, removed with the build (the group first); none
// where no group can be had.
struct BuildTasks {
  std::optional<sys::TaskFolder> folder;
  std::optional<sys::TaskGroup> group;
};

BuildTasks kernelTaskCount(bool wanted, unsigned maxTasks) {
  BuildTasks tasks;
  if (!wanted) {
    return tasks;
  }
  sys::Expected<sys::TaskFolder> folder = sys::TaskFolder::make();
  if (!folder) {
    return tasks;
  }
  tasks.folder.emplace(std::move(*folder));
  sys::Expected<sys::TaskGroup> group =
      sys::TaskGroup::make(tasks.folder->fd(), "build", maxTasks);
  if (group) {
    tasks.group.emplace(std::move(*group));
  }
  return tasks;
}

HostBuildResult build(const HostBuildOptions& options) {
  const std::string dir = absolutePath(options.tableDir);
  if (buildStopSignal() != 0) {
    return failure(folderLine(
        dir, buildEndingText(BuildEnding::kStopped, options.limits)));
  }
  if (const sys::Status there = tableFilesThere(dir); !there) {
    HostBuildResult result;
    result.messages = shown::asOutput(there.error().what);
    return result;
  }
  const sys::Expected<std::string> hostSources =
      options.hostSourceDir.empty()
          ? findHostSources()
          : sys::Expected<std::string>(absolutePath(options.hostSourceDir));
  if (!hostSources) {
    return failure(hostSources.error().what);
  }
  const sys::Expected<std::string> cacheDir =
      options.cacheDir.empty()
          ? defaultCacheDir()
          : sys::Expected<std::string>(absolutePath(options.cacheDir));
  if (!cacheDir) {
    return failure(cacheDir.error().what);
  }
  sys::Expected<ChosenBuild> chosen = chooseBuild(options);
  if (!chosen) {
    return failure(chosen.error().what);
  }
  const sys::Expected<CacheFolders> cache = openCache(*cacheDir);
  if (!cache) {
    return failure(cache.error().what);
  }
  const ScratchFolder scratch(cache->hosts);
  if (scratch.path.empty()) {
    return failure("symtab-grade: cannot make a build folder in " +
                   displayPath(cache->hosts) + ": " + std::strerror(errno));
  }
  // As another user the compiler works in a folder of that user's, outside
  // root's cache; `scratch` stays root's, for what goes into the cache.
  std::optional<UnprivilegedPlace> theirs;
  if (const std::optional<sys::Identity>& who = chosen->build.box.runAs) {
    sys::Expected<UnprivilegedPlace> made =
        prepareUnprivileged(*who, *hostSources);
    if (!made) {
      return failure(made.error().what);
    }
    theirs = std::move(*made);
  }
  const BuildTasks tasks =
      kernelTaskCount(options.kernelCount, chosen->build.limits.maxTasks);
  chosen->build.box.tasks = tasks.group ? &*tasks.group : nullptr;
  HostBuildResult result = buildInScratch(
      dir, options, theirs ? theirs->hostSources : *hostSources, *cache,
      scratch.path, theirs ? theirs->scratch->path : scratch.path,
      std::move(chosen->build), chosen->boxNote);
  result.tasksKernelCounted = tasks.group.has_value();
  return result;
}

}  // namespace
}  // namespace hostbuild

sys::Expected<std::string> defaultCacheDir() {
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
    return sys::fail(
        "symtab-grade: no cache folder: set XDG_CACHE_HOME or HOME");
  }
  return absolutePath(homeDir + "/.cache/symtab");
}

sys::Expected<std::string> findHostSources() {
  return hostbuild::hostSourcesFolder();
}

HostBuildResult buildHost(const HostBuildOptions& options) {
  return hostbuild::build(options);
}
