/*
 * Builds the argument lists of a build's compiler runs and turns a step that has run into text for
 * the user or a plain yes or no. The compiler's words come first in each list, then the flags of
 * commonFlags(), then the step's own inputs and output. The step makers fill only argv and what;
 * the outcome fields are set by runBuildSteps(), so stepMessages() and stepSucceeded() mean
 * something only after it.
 */
#include "build/Compile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>

#include "build/Files.h"
#include "sys/Spawn.h"

namespace hostbuild {

namespace {

// Splits at white space alone, so "ccache g++ -m64" gives three words; quotes are ordinary
// characters here and do not hold a path with a space together.
std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    words.push_back(word);
  }
  return words;
}

}  // namespace

std::vector<std::string> compilerCommand(const std::string& given) {
  std::string compiler = given;
  if (compiler.empty()) {
    const char* cxx = std::getenv("CXX");
    compiler = cxx != nullptr ? cxx : "";
  }
  std::vector<std::string> words = splitWords(compiler);
  // Tested on the words and not on the text, so a value of blanks alone also ends as c++. The
  // result therefore has at least one word, which callers rely on when they take argv[0].
  if (words.empty()) {
    words.emplace_back("c++");
  }
  return words;
}

// A name with a '/' is taken as it stands; any other is tried in each PATH folder in order, and
// the first candidate that can be executed, resolved and read by stat wins.
std::string compilerIdentity(const std::string& program) {
  std::vector<std::string> candidates;
  if (program.find('/') != std::string::npos) {
    candidates.push_back(program);
  } else if (const char* path = std::getenv("PATH")) {
    std::string folders = path;
    std::size_t start = 0;
    // The <= lets a trailing ':' count as one last empty folder, which means the current one: for
    // "/usr/bin:" the second round starts at 9, the string's size, and yields "./" and the
    // program.
    while (start <= folders.size()) {
      std::size_t end = folders.find(':', start);
      if (end == std::string::npos) {
        end = folders.size();
      }
      const std::string folder = folders.substr(start, end - start);
      candidates.push_back((folder.empty() ? "." : folder) + "/" + program);
      start = end + 1;
    }
  }
  for (const std::string& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) != 0) {
      continue;
    }
    char resolved[PATH_MAX];
    struct stat info {};
    if (::realpath(candidate.c_str(), resolved) != nullptr &&
        ::stat(resolved, &info) == 0) {
      // Size and time are those of the file behind the links, so pointing a link at another
      // compiler changes the identity just as replacing the file does.
      return std::string(resolved) + " " + std::to_string(info.st_size) + " " +
             std::to_string(info.st_mtim.tv_sec) + "." +
             std::to_string(info.st_mtim.tv_nsec);
    }
  }
  return "unknown";
}

std::string stepMessages(const BuildStep& step) {
  if (!step.started) {
    return "symtab-grade: cannot run " + displayPath(step.argv[0]) + ": " +
           step.startError + "\n";
  }
  std::string text = step.messages;
  // An ordinary failing exit adds no line, since the compiler's own messages explain it; a signal
  // may have left none.
  if (!WIFEXITED(step.status)) {
    text += "symtab-grade: " + step.what + " ended by " +
            sys::describeWaitStatus(step.status) + "\n";
  }
  return text;
}

bool stepSucceeded(const BuildStep& step) {
  return step.started && WIFEXITED(step.status) &&
         WEXITSTATUS(step.status) == 0;
}

std::vector<std::string> commonFlags(bool sanitize) {
  std::vector<std::string> flags = {"-std=c++17", "-O2"};
  if (sanitize) {
    // The link needs the sanitizer flags as much as the compiles do, to bring in their runtime.
    // With -fno-sanitize-recover=all a finding ends the program instead of being printed and
    // passed over.
    flags.insert(flags.end(),
                 {"-g", "-fsanitize=address,undefined",
                  "-fno-omit-frame-pointer", "-fno-sanitize-recover=all"});
  }
  return flags;
}

BuildStep compileStep(const Build& build, const std::string& unit,
                      const std::string& object) {
  BuildStep step;
  step.argv = build.compiler;
  const std::vector<std::string> flags = commonFlags(build.sanitize);
  step.argv.insert(step.argv.end(), flags.begin(), flags.end());
  step.argv.insert(step.argv.end(),
                   {"-iquote", build.box.sourceDir, "-I", build.box.sourceDir,
                    "-c", unit, "-o", object});
  // Without a '/' rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  step.what = "compiling " + unit.substr(unit.rfind('/') + 1);
  return step;
}

BuildStep sharedStep(const Build& build, const std::string& unit,
                     const std::string& object) {
  BuildStep step;
  step.argv = build.compiler;
  const std::vector<std::string> flags = commonFlags(build.sanitize);
  step.argv.insert(step.argv.end(), flags.begin(), flags.end());
  step.argv.insert(step.argv.end(), {"-c", unit, "-o", object});
  step.what = "compiling " + unit.substr(unit.rfind('/') + 1);
  return step;
}

BuildStep linkStep(const Build& build, const std::vector<std::string>& objects,
                   const std::string& program) {
  BuildStep step;
  step.argv = build.compiler;
  const std::vector<std::string> flags = commonFlags(build.sanitize);
  step.argv.insert(step.argv.end(), flags.begin(), flags.end());
  step.argv.insert(step.argv.end(), objects.begin(), objects.end());
  step.argv.insert(step.argv.end(), {"-o", program});
  step.what = "linking";
  return step;
}

std::string folderLine(const std::string& dir, const std::string& what) {
  return "symtab-grade: the table in " + displayPath(dir) +
         " does not build with the suite: " + what + "\n";
}

}  // namespace hostbuild
