#include "page/PageObjects.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "build/BuildSteps.h"
#include "build/Compile.h"
#include "build/Files.h"
#include "build/FolderCopy.h"
#include "build/Sources.h"
#include "sys/Io.h"
#include "sys/Privilege.h"

namespace page {

namespace {

bool isSource(const std::string& name) {
  return hostbuild::endsWith(name, ".cpp");
}

sys::Status makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    return sys::fail(
        "cannot make " + displayPath(path) + ": " + std::strerror(errno),
        errno);
  }
  return {};
}

// The box the compiles run in: the copy where the compiler sees the
// folder, our folders read-only at their own paths, the objects' folder
// writable; or unconfined, with the same copy and limits, saying so.
sys::Expected<std::string> chooseBox(const PageBuild& build, BuildBox& box) {
  sys::Expected<std::string> note = chooseBuildBox(build.sandbox, box);
  if (!note) {
    return note;
  }
  for (const std::string& folder : build.ourFolders) {
    box.shares.emplace_back(folder, folder);
  }
  box.outDir = build.workDir + "/objects";
  return note;
}

BuildStep compileStep(const PageBuild& build, const BuildBox& box,
                      const std::string& unit, const std::string& object,
                      const std::vector<std::string>& defines) {
  BuildStep step;
  step.argv = build.compiler;
  step.argv.insert(step.argv.end(), defines.begin(), defines.end());
  // The table's folder first, as the host's build has it.
  step.argv.insert(step.argv.end(),
                   {"-iquote", box.sourceDir, "-I", box.sourceDir});
  step.argv.insert(step.argv.end(), build.flags.begin(), build.flags.end());
  step.argv.insert(step.argv.end(), {"-c", unit, "-o", object});
  step.what = "compiling " + displayPath(unit.substr(unit.rfind('/') + 1));
  return step;
}

// The messages of the steps that ran, and whether one of them failed.
bool collectMessages(const std::vector<BuildStep>& steps, std::string& said) {
  bool failed = false;
  for (const BuildStep& step : steps) {
    if (step.started || !step.startError.empty()) {
      said += hostbuild::stepMessages(step);
      failed = failed || !hostbuild::stepSucceeded(step);
    }
  }
  return failed;
}

// The table's layout, read in the box as the host's build reads it: a
// reader that is not there or fails leaves the interface's names; one
// stopped by a limit stops the build, as the compiler would be.
sys::Expected<hostbuild::Layout> readLayout(const PageBuild& build,
                                            const BuildBox& box) {
  if (build.layoutProgram.empty()) {
    return hostbuild::Layout{};
  }
  hostbuild::Build reading;
  reading.box = box;
  reading.limits = build.limits;
  const std::string answer = box.outDir + "/layout.txt";
  std::vector<BuildStep> step = {
      hostbuild::layoutStep(reading, build.layoutProgram, answer)};
  const BuildEnding ending = runBuildSteps(step, box, build.limits);
  if (ending != BuildEnding::kFinished) {
    return sys::fail(hostbuild::stepMessages(step[0]) +
                     buildEndingText(ending, build.limits));
  }
  if (!hostbuild::stepSucceeded(step[0])) {
    return hostbuild::Layout{};
  }
  const sys::Expected<std::string> written =
      sys::readFile(answer, hostbuild::kFileReadLimit);
  return written ? hostbuild::parseLayout(*written) : hostbuild::Layout{};
}

// Leaves out of `built` the table's objects whose symbols, listed in the
// box, hold main, by the grader's rule (build/Sources.h). A listing that
// fails leaves its object in: the link then says what is wrong.
sys::Status leaveOutMains(const PageBuild& build, const BuildBox& box,
                          PageObjects& built) {
  if (build.symbolLister.empty()) {
    return {};
  }
  std::vector<BuildStep> steps;
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < built.objects.size(); ++i) {
    const PageObject& object = built.objects[i];
    if (!object.tableSource.empty()) {
      steps.push_back(hostbuild::symbolStep(object.path, object.tableSource));
      steps.back().argv[0] = build.symbolLister;
      listed.push_back(i);
    }
  }
  const BuildEnding ending = runBuildSteps(steps, box, build.limits);
  if (ending != BuildEnding::kFinished) {
    std::string said;
    collectMessages(steps, said);
    return sys::fail(said + buildEndingText(ending, build.limits));
  }
  std::vector<PageObject> kept;
  std::size_t next = 0;
  for (std::size_t i = 0; i < built.objects.size(); ++i) {
    const bool isListed = next < listed.size() && listed[next] == i;
    if (isListed && hostbuild::stepSucceeded(steps[next]) &&
        hostbuild::listsMain(steps[next].messages)) {
      built.leftOut.push_back(built.objects[i].tableSource);
    } else {
      kept.push_back(built.objects[i]);
    }
    next += isListed ? 1 : 0;
  }
  built.objects = std::move(kept);
  return {};
}

// Builds the native probe of hashFunction with the table's sources the page
// links and runs it, both in the box under the build's limits; the table's
// code runs only where the box confines it. Any failure leaves the page
// uncompared, and says why.
void probeNatively(const PageBuild& build, const BuildBox& box,
                   PageObjects& built) {
  if (build.nativeCompiler.empty() || build.probeSource.empty()) {
    return;
  }
  if (!box.confined) {
    built.probeWhy =
        "the page was built unconfined, where the table's own "
        "code is not run";
    return;
  }
  const std::string program = box.outDir + "/hash-probe";
  const std::string answer = box.outDir + "/native-homes.txt";
  BuildStep compile;
  compile.argv = build.nativeCompiler;
  compile.argv.insert(compile.argv.end(), built.layout.defines.begin(),
                      built.layout.defines.end());
  compile.argv.insert(compile.argv.end(), {"-iquote", box.sourceDir, "-I",
                                           box.sourceDir, build.probeSource});
  for (const PageObject& object : built.objects) {
    if (!object.tableSource.empty()) {
      compile.argv.push_back(object.unit);
    }
  }
  compile.argv.insert(compile.argv.end(), {"-o", program});
  compile.what = "compiling the native probe of hashFunction";
  BuildStep run;
  run.argv = {program, answer};
  run.what = "running the native probe of hashFunction";
  // Apart: the runs of one call start a few at once.
  std::vector<BuildStep> steps = {std::move(compile)};
  std::vector<BuildStep> runs = {std::move(run)};
  BuildEnding ending = runBuildSteps(steps, box, build.limits);
  if (ending == BuildEnding::kFinished && !hostbuild::stepSucceeded(steps[0])) {
    built.probeWhy = "the table does not build natively with the probe";
    return;
  }
  if (ending == BuildEnding::kFinished) {
    ending = runBuildSteps(runs, box, build.limits);
  }
  if (ending != BuildEnding::kFinished) {
    built.probeWhy =
        "its native probe did not finish within the build's "
        "limits";
    return;
  }
  if (!hostbuild::stepSucceeded(runs[0])) {
    built.probeWhy = "its native probe failed";
    return;
  }
  const sys::Expected<std::string> homes =
      sys::readFile(answer, hostbuild::kFileReadLimit);
  if (!homes || homes->empty()) {
    built.probeWhy = "its native probe failed";
    return;
  }
  built.nativeHomes = *homes;
}

}  // namespace

sys::Expected<PageObjects> buildPageObjects(const PageBuild& given) {
  // The box binds folders by absolute path, and the compiler starts in the
  // table's folder.
  PageBuild build = given;
  build.workDir = absolutePath(given.workDir);
  for (std::string& folder : build.ourFolders) {
    folder = absolutePath(folder);
  }
  BuildBox box;
  sys::Expected<std::string> note = chooseBox(build, box);
  if (!note) {
    return note.error();
  }
  PageObjects built;
  built.messages = *note;
  box.copyDir = build.workDir + "/copy";
  for (const std::string& folder : {box.copyDir, box.outDir}) {
    if (const sys::Status made = makeFolder(folder); !made) {
      return made.error();
    }
  }
  sys::Expected<FolderCopy> copy = copyFolder(build.tableDir, box.copyDir);
  if (!copy) {
    return sys::fail("cannot copy the table folder " +
                     displayPath(build.tableDir) + ": " + copy.error().what);
  }
  built.messages += copy->notes;
  for (std::size_t i = 0; i < build.shareDirs.size(); ++i) {
    const std::string share = absolutePath(build.shareDirs[i]);
    const std::string place = build.workDir + "/share-" + std::to_string(i);
    if (const sys::Status made = makeFolder(place); !made) {
      return made.error();
    }
    sys::Expected<FolderCopy> shared = copyFolder(share, place);
    if (!shared) {
      return sys::fail("cannot copy the shared folder " + displayPath(share) +
                       ": " + shared.error().what);
    }
    built.messages += shared->notes;
    box.shares.emplace_back(place, boxedSourceDir(share));
  }
  box.sourceDir =
      box.confined ? boxedSourceDir(absolutePath(build.tableDir)) : box.copyDir;

  // A compiler that runs as another user (root outside the box) writes in
  // a folder of that user's.
  if (box.runAs) {
    if (const sys::Status handed = sys::giveTree(build.workDir, *box.runAs);
        !handed) {
      return handed.error();
    }
  }
  box.layoutProgram = build.layoutProgram;
  sys::Expected<hostbuild::Layout> layout = readLayout(build, box);
  if (!layout) {
    return sys::fail(built.messages + layout.error().what);
  }
  built.layout = std::move(*layout);
  std::vector<BuildStep> steps;
  auto add = [&](const std::string& unit, const std::string& tableSource,
                 const std::vector<std::string>& defines) {
    const std::string object =
        box.outDir + "/" + std::to_string(steps.size() + 1) + ".o";
    steps.push_back(compileStep(build, box, unit, object, defines));
    built.objects.push_back({object, unit, tableSource});
  };
  // The layout's names reach the page's sources alone, which read the
  // chains; the table's own compile as they would without the page.
  for (const std::string& source : build.pageSources) {
    add(source, "", built.layout.defines);
  }
  for (const std::string& name : copy->names) {
    if (isSource(name)) {
      add(box.sourceDir + "/" + name, displayPath(name), {});
    }
  }
  const BuildEnding ending = runBuildSteps(steps, box, build.limits);
  std::string said;
  const bool failed = collectMessages(steps, said);
  if (ending != BuildEnding::kFinished) {
    return sys::fail(built.messages + said +
                     buildEndingText(ending, build.limits));
  }
  if (failed) {
    return sys::fail(built.messages + said);
  }
  built.messages += said;
  if (const sys::Status sorted = leaveOutMains(build, box, built); !sorted) {
    return sys::fail(built.messages + sorted.error().what);
  }
  probeNatively(build, box, built);
  return built;
}

}  // namespace page
