/*
 * Finds the folder of the starting table and copies its two files into a folder the caller names.
 * findStarterSources picks the source folder. writeNewTable reads both files into memory, looks
 * for either name in the target, makes the folder and hands the texts to createAll, which writes
 * them through createFile. Reading and looking come before the first change on disk, so a missing
 * source or a name in use ends the run early.
 */
#include "build/NewTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <vector>

#include "build/HostBuild.h"
#include "sys/Fd.h"
#include "sys/Io.h"
#include "sys/Path.h"
#include "sys/Process.h"

#ifndef SYMTAB_STARTER_SOURCE_DIR
#define SYMTAB_STARTER_SOURCE_DIR ""
#endif
#ifndef SYMTAB_STARTER_INSTALL_DIR
#define SYMTAB_STARTER_INSTALL_DIR "../share/symtab/starter"
#endif

namespace {

using sys::joinPath;

// The order counts: createAll pairs texts[i] with kFiles[i], and findStarterSources knows a
// starter folder by the first name.
constexpr const char* kFiles[] = {"SymbolTable.h", "SymbolTable.cpp"};

// Each starting file is read whole, up to this: far above the starter's.
constexpr std::size_t kStarterLimit = std::size_t{1} << 20;

// stat follows links, so a link to a regular file counts here, while exists looks at the link
// itself.
bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Anything at all at `path`, a dangling link included.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Creates `path`, which must not exist, with `text`; a link planted there
// meanwhile is not followed. An error when it cannot.
sys::Status createFile(const std::string& path, const std::string& text) {
  // O_EXCL makes the check and the creation one step, so open itself fails on a name taken since
  // writeNewTable looked. The umask cuts 0666 down, to 0644 under 022.
  const sys::Fd fd(::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666));
  const sys::Status written =
      fd ? sys::writeAll(fd.get(), text) : sys::failErrno("cannot open");
  if (!written) {
    return sys::fail("cannot write " + displayPath(path) + ": " +
                         std::strerror(written.error().code),
                     written.error().code);
  }
  return {};
}

// Writes every file or, at the first that fails, removes those it wrote
// and says why.
sys::Status createAll(const std::string& dir,
                      const std::vector<std::string>& texts) {
  std::vector<std::string> written;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string path = joinPath(dir, kFiles[i]);
    if (sys::Status created = createFile(path, texts[i]); !created) {
      for (const std::string& done : written) {
        ::unlink(done.c_str());
      }
      ::unlink(path.c_str());
      return created;
    }
    written.push_back(path);
  }
  return {};
}

}  // namespace

sys::Expected<std::string> findStarterSources() {
  std::vector<std::string> tried;
  // With the default install path, /usr/bin/symtab-grade gives /usr/bin/../share/symtab/starter.
  // When the program's own path cannot be told, this candidate is left out.
  if (const sys::Expected<std::string> program = sys::selfExe()) {
    tried.push_back(program->substr(0, program->rfind('/')) + "/" +
                    SYMTAB_STARTER_INSTALL_DIR);
  }
  if (SYMTAB_STARTER_SOURCE_DIR[0] != '\0') {
    tried.emplace_back(SYMTAB_STARTER_SOURCE_DIR);
  }
  for (const std::string& folder : tried) {
    // Only the header is looked for; a folder without SymbolTable.cpp is accepted here and fails
    // when writeNewTable reads it.
    if (isRegularFile(joinPath(folder, kFiles[0]))) {
      return absolutePath(folder);
    }
  }
  std::string error =
      "symtab-grade: cannot find the starting table (SymbolTable.h)";
  for (std::size_t i = 0; i < tried.size(); ++i) {
    error += (i == 0 ? " in " : " or ") + displayPath(tried[i]);
  }
  return sys::fail(error, ENOENT);
}

int writeNewTable(const std::string& dir, const std::string& starterDir,
                  std::ostream& out, std::ostream& err) {
  std::vector<std::string> texts;
  for (const char* name : kFiles) {
    const std::string from = joinPath(starterDir, name);
    sys::Expected<std::string> text = sys::readFile(from, kStarterLimit);
    if (!text) {
      err << "symtab-grade: cannot read " << displayPath(from) << '\n';
      return 1;
    }
    texts.push_back(std::move(*text));
  }
  // Both names are checked before anything is made, so one file already there keeps the other from
  // being written.
  for (const char* name : kFiles) {
    const std::string path = joinPath(dir, name);
    if (exists(path)) {
      err << "symtab-grade: " << displayPath(path)
          << " is there already; nothing was written\n";
      return 1;
    }
  }
  sys::Status made = sys::makeFolders(absolutePath(dir), 0777);
  if (made) {
    made = createAll(dir, texts);
  }
  if (!made) {
    err << "symtab-grade: " << made.error().what << "; nothing was written\n";
    return 1;
  }
  // A folder named -t would look like an option, so the command shown for it is symtab-grade --
  // -t.
  out << "symtab-grade: wrote " << displayPath(joinPath(dir, kFiles[0]))
      << " and " << displayPath(joinPath(dir, kFiles[1]))
      << "; grade them with symtab-grade " << (dir[0] == '-' ? "-- " : "")
      << displayPath(dir) << '\n';
  return 0;
}
