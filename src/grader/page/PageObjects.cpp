#include "page/PageObjects.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "build/BuildSteps.h"
#include "build/Compile.h"
#include "build/Files.h"
#include "build/FolderCopy.h"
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
                      const std::string& unit, const std::string& object) {
  BuildStep step;
  step.argv = build.compiler;
  // The table's folder first, as the host's build has it.
  step.argv.insert(step.argv.end(),
                   {"-iquote", box.sourceDir, "-I", box.sourceDir});
  step.argv.insert(step.argv.end(), build.flags.begin(), build.flags.end());
  step.argv.insert(step.argv.end(), {"-c", unit, "-o", object});
  step.what = "compiling " + displayPath(unit.substr(unit.rfind('/') + 1));
  return step;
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
  std::vector<BuildStep> steps;
  auto add = [&](const std::string& unit, const std::string& tableSource) {
    const std::string object =
        box.outDir + "/" + std::to_string(steps.size() + 1) + ".o";
    steps.push_back(compileStep(build, box, unit, object));
    built.objects.push_back({object, tableSource});
  };
  for (const std::string& source : build.pageSources) {
    add(source, "");
  }
  for (const std::string& name : copy->names) {
    if (isSource(name)) {
      add(box.sourceDir + "/" + name, displayPath(name));
    }
  }
  const BuildEnding ending = runBuildSteps(steps, box, build.limits);
  std::string said;
  bool failed = false;
  for (const BuildStep& step : steps) {
    if (step.started || !step.startError.empty()) {
      said += hostbuild::stepMessages(step);
      failed = failed || !hostbuild::stepSucceeded(step);
    }
  }
  if (ending != BuildEnding::kFinished) {
    return sys::fail(built.messages + said +
                     buildEndingText(ending, build.limits));
  }
  if (failed) {
    return sys::fail(built.messages + said);
  }
  built.messages += said;
  return built;
}

}  // namespace page
