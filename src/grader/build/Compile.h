// The compiler steps of a host's build and their flags: each source of the
// table and each part of the host compiled to an object in the box, then
// linked there.
#ifndef SYMTAB_BUILD_COMPILE_H
#define SYMTAB_BUILD_COMPILE_H

#include <string>
#include <vector>

#include "build/BuildBox.h"
#include "build/BuildSteps.h"

namespace hostbuild {

// What a build runs in, and with what.
struct Build {
  BuildBox box;
  // Where the grader stages what it renames into the cache, on the cache's
  // file system and root's alone: box.outDir unless the compiler runs as
  // another user.
  std::string stagingDir;
  std::vector<std::string> compiler;
  BuildLimits limits;
  bool sanitize = false;
};

// The compiler and its own words: `given`, else CXX, else c++.
std::vector<std::string> compilerCommand(const std::string& given);

// What identifies the compiler beyond its name: the file PATH finds for
// it, with its size and time, so an upgraded compiler builds anew.
std::string compilerIdentity(const std::string& program);

// The flags of every compile and of the link.
std::vector<std::string> commonFlags(bool sanitize);

// Compiles `unit` to `object`, with the table's copy as its include folder.
BuildStep compileStep(const Build& build, const std::string& unit,
                      const std::string& object);

// Compiles the host's shared part `unit` to `object` with no folder of the
// table's to include from: what it is compiled from is its key alone.
BuildStep sharedStep(const Build& build, const std::string& unit,
                     const std::string& object);

BuildStep linkStep(const Build& build, const std::vector<std::string>& objects,
                   const std::string& program);

// What a step said, and a line when it could not start or was ended by a
// signal.
std::string stepMessages(const BuildStep& step);

bool stepSucceeded(const BuildStep& step);

// The line that names the table's folder and why it does not build.
std::string folderLine(const std::string& dir, const std::string& what);

}  // namespace hostbuild

#endif  // SYMTAB_BUILD_COMPILE_H
