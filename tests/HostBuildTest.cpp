// The build of a table host from a table's folder: what is compiled and what
// is left out, the line that names a failure before the compiler's messages,
// the cache, and folder names that are only names.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostBuild.h"
#include "gtest/gtest.h"

namespace {

const std::string kTables = std::string(SYMTAB_SOURCE_DIR) + "/tests/tables";
const std::string kHostSources =
    std::string(SYMTAB_SOURCE_DIR) + "/src/grader/host";

std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  ASSERT_TRUE(file.good()) << path;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  path += '/';
  path += name;
  return path;
}

void removeTree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return;
  }
  if (S_ISDIR(info.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
          removeTree(joinPath(path, name));
        }
      }
      ::closedir(dir);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    ::closedir(dir);
  }
  return names;
}

// Starts the host with a request pipe on its descriptor 3 and a reply pipe
// on 4, reads its first reply, and ends it: true when that reply is the
// hello of the protocol's version 1.
bool hostSaysHello(const std::string& host) {
  int requests[2];
  int replies[2];
  if (::pipe(requests) != 0 || ::pipe(replies) != 0) {
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(requests[0], 3);
    ::dup2(replies[1], 4);
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    for (int fd = 5; fd < 64; ++fd) {
      ::close(fd);
    }
    ::execl(host.c_str(), host.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(requests[0]);
  ::close(replies[1]);
  unsigned char hello[7] = {};
  std::size_t got = 0;
  while (got < sizeof hello) {
    const ssize_t n = ::read(replies[0], hello + got, sizeof hello - got);
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // Closing the requests ends the host's loop.
  ::close(requests[1]);
  ::close(replies[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got == sizeof hello && hello[0] == 'H' && hello[1] == 1 &&
         hello[2] == 0 && hello[3] == 0 && hello[4] == 0 && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

class HostBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "host-build-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work = pattern;
    ASSERT_EQ(::mkdir((work + "/cache").c_str(), 0700), 0);
  }
  void TearDown() override { removeTree(work); }

  HostBuildResult build(const std::string& dir, bool sanitize = false) {
    HostBuildOptions options;
    options.tableDir = dir;
    options.sanitize = sanitize;
    options.hostSourceDir = kHostSources;
    options.cacheDir = work + "/cache";
    return buildHost(options);
  }

  // A copy of tests/tables/FROM's files in WORK/NAME.
  std::string copyTable(const std::string& from, const std::string& name) {
    std::string dir = joinPath(work, name);
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << name;
    const std::string table = joinPath(kTables, from);
    for (const std::string& file : folderEntries(table)) {
      writeText(joinPath(dir, file), readText(joinPath(table, file)));
    }
    return dir;
  }

  std::string work;
};

TEST(HostBuildDefinesMain, FindsDefinitionsAtNamespaceScopeOnly) {
  struct Case {
    const char* source;
    bool definesMain;
  };
  const Case cases[] = {
      {"int main() { return 0; }", true},
      {"int main(int argc, char** argv)\n{\n}", true},
      {"int\nmain (void) try { } catch (...) { }", true},
      {"auto main() -> int { return 0; }", true},
      {"namespace { }\nextern \"C\" { int helper(); }\nint main() {}", true},
      {"// int main() { }\nint helper() { return 1; }", false},
      {"/* int main() {\n } */ int x;", false},
      {"const char* text = \"int main() { }\";", false},
      {"const char* raw = R\"x(int main() { })x\";", false},
      {"#define DRIVER int main() { }\nint y;", false},
      {"int main();\nint call() { return main(); }", false},
      {"struct Runner { int main() { return 0; } };", false},
      {"int domain() { return 0; }", false},
      {"void f() { int main = 3; (void)main; }", false},
      {"int n = 1'000; int main() { return n; }", true},
      {"char c = '\"'; int main() { }", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(definesMain(c.source), c.definesMain);
  }
}

TEST(HostBuildPaths, AbsoluteAndOneLine) {
  EXPECT_EQ(absolutePath("/a//b/./c/"), "/a/b/c");
  EXPECT_EQ(absolutePath("/"), "/");
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(absolutePath("-x/y"), std::string(here) + "/-x/y");
  EXPECT_EQ(displayPath("a\nb\tc\x01"), "a\\nb\\tc\\x01");
}

TEST_F(HostBuildTest, FolderWithoutTheTablesFilesGetsOneLine) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* missing;
  };
  const Case cases[] = {
      {"no-such-folder", {}, "SymbolTable.h and no SymbolTable.cpp"},
      {"only-header", {"SymbolTable.h"}, "SymbolTable.cpp"},
      {"only-source", {"SymbolTable.cpp"}, "SymbolTable.h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = work + "/" + c.name;
    if (!c.files.empty()) {
      ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    }
    for (const char* file : c.files) {
      writeText(dir + "/" + file, readText(kTables + "/sound/" + file));
    }
    const HostBuildResult result = build(dir);
    EXPECT_FALSE(result.built);
    EXPECT_EQ(result.hostPath, "");
    EXPECT_EQ(result.messages, "symtab: the table folder " + dir + " has no " +
                                   c.missing + "\n");
  }
}

TEST_F(HostBuildTest, SoundTableBuildsAHostThatSaysHello) {
  const HostBuildResult result = build(kTables + "/sound");
  ASSERT_TRUE(result.built) << result.messages;
  EXPECT_FALSE(result.fromCache);
  EXPECT_EQ(result.hostPath.rfind(work + "/cache/hosts/", 0), 0U);
  EXPECT_TRUE(hostSaysHello(result.hostPath));
  // Nothing of the build is left beside the host and its messages.
  EXPECT_EQ(folderEntries(work + "/cache/hosts").size(), 2U);
}

TEST_F(HostBuildTest, MisnamedOrMissingOperationIsNamedBeforeTheCompiler) {
  struct Case {
    const char* table;
    const char* calls;
  };
  const Case cases[] = {
      {"misnamed-method",
       "SymbolTable has no loadFactor: the suite calls loadFactor as float "
       "loadFactor() const (SymbolTable.h has loadfactor)"},
      {"lacks-const",
       "getSize is not const; the suite calls it on a const table as int "
       "getSize() const"},
      {"no-rehash",
       "SymbolTable has no rehashIntoNew: the suite calls rehashIntoNew as "
       "void rehashIntoNew(SymbolTable* other)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string dir = kTables + "/" + c.table;
    const HostBuildResult result = build(dir);
    EXPECT_FALSE(result.built);
    EXPECT_EQ(firstLine(result.messages),
              "symtab: the table in " + dir +
                  " does not build with the suite: compiling TableHost.cpp "
                  "failed: " +
                  c.calls);
    // The compiler's own messages follow.
    EXPECT_NE(result.messages.find("error"), std::string::npos);
  }
}

// The sound table with each declaration in `edits` changed as it says, in
// the header and in the source alike, so that only TableHost.cpp fails.
struct Edit {
  const char* from;
  const char* to;
};

std::string edited(std::string text, const std::vector<Edit>& edits) {
  for (const Edit& edit : edits) {
    const std::size_t at = text.find(edit.from);
    if (at != std::string::npos) {
      text.replace(at, std::string(edit.from).size(), edit.to);
    }
  }
  return text;
}

TEST_F(HostBuildTest, EachKindOfSignatureMismatchIsNamed) {
  struct Case {
    const char* name;
    std::vector<Edit> edits;
    // The lines before the compiler's messages, after the folder's prefix.
    const char* lines;
  };
  const Case cases[] = {
      {"not-const",
       {{"bool containsKey(std::string key) const",
         "bool containsKey(std::string key)"},
        {"bool SymbolTable::containsKey(std::string key) const",
         "bool SymbolTable::containsKey(std::string key)"}},
       ": containsKey is not const; the suite calls it on a const table as "
       "bool containsKey(std::string key) const\n"},
      {"parameter",
       {{"bool deleteKey(std::string key);", "bool deleteKey(int key);"},
        {"bool SymbolTable::deleteKey(std::string key) {",
         "bool SymbolTable::deleteKey(int k) {\n"
         "  const std::string key = std::to_string(k);"}},
       ": deleteKey does not take the suite's arguments (or is not public); "
       "the suite calls it as bool deleteKey(std::string key)\n"},
      {"key-by-reference",
       {{"int getValue(std::string key) const",
         "int getValue(std::string& key) const"},
        {"int SymbolTable::getValue(std::string key) const",
         "int SymbolTable::getValue(std::string& key) const"}},
       ": getValue takes its key by non-const reference, to which the "
       "suite's const std::string cannot bind; the suite calls it as int "
       "getValue(std::string key) const\n"},
      {"result",
       {{"bool testLinks() const;", "void testLinks() const;"},
        {"bool SymbolTable::testLinks() const",
         "void SymbolTable::testLinks() const"},
        {"  return sound;\n", "  (void)sound;\n"}},
       ": testLinks does not return bool; the suite calls it as bool "
       "testLinks() const\n"},
      {"rehash-by-reference",
       {{"void rehashIntoNew(SymbolTable* other);",
         "void rehashIntoNew(SymbolTable& other);"},
        {"void SymbolTable::rehashIntoNew(SymbolTable* other) {",
         "void SymbolTable::rehashIntoNew(SymbolTable& into) {\n"
         "  SymbolTable* other = &into;"}},
       ": rehashIntoNew takes a reference, where the suite passes a pointer "
       "to the other table; the suite calls it as void "
       "rehashIntoNew(SymbolTable* other)\n"},
      {"no-debug-flag",
       {{"SymbolTable(int _maxBuckets, bool _debug);",
         "explicit SymbolTable(int _maxBuckets);"},
        {"SymbolTable::SymbolTable(int _maxBuckets, bool /*_debug*/)",
         "SymbolTable::SymbolTable(int _maxBuckets)"}},
       ": the constructor takes no debug flag; the suite builds a table as "
       "SymbolTable(int maxBuckets, bool debug)\n"},
      {"two-at-once",
       {{"bool isEmpty() const;", "bool isEmpty();"},
        {"bool SymbolTable::isEmpty() const", "bool SymbolTable::isEmpty()"},
        {"float loadFactor() const;", "double loadfactor() const;"},
        {"float SymbolTable::loadFactor() const",
         "double SymbolTable::loadfactor() const"}},
       ": isEmpty is not const; the suite calls it on a const table as bool "
       "isEmpty() const\nsymtab: also, SymbolTable has no loadFactor: the "
       "suite calls loadFactor as float loadFactor() const (SymbolTable.h has "
       "loadfactor)\n"},
      // A field the grader reads that is not public, said once TableHost.cpp
      // fails.
      {"private-node-field",
       {{"class Node {\n public:\n  std::string key;",
         "class Node {\n  friend class SymbolTable;\n  std::string key;\n\n "
         "public:"},
        {"#endif  // SYMTAB_TESTS_TABLES_SOUND_SYMBOLTABLE_H",
         "#define hostproto no_such_namespace\n"
         "#endif  // SYMTAB_TESTS_TABLES_SOUND_SYMBOLTABLE_H"}},
       ": Node has no public std::string key; the grader reads Node's key, "
       "value, next and prev\n"},
      // TableHost.cpp fails for a reason of the header's that no call
      // shows: nothing is said to differ.
      {"no-difference",
       {{"#endif  // SYMTAB_TESTS_TABLES_SOUND_SYMBOLTABLE_H",
         "#define hostproto no_such_namespace\n"
         "#endif  // SYMTAB_TESTS_TABLES_SOUND_SYMBOLTABLE_H"}},
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = copyTable("sound", c.name);
    std::string both;
    for (const char* file : {"/SymbolTable.h", "/SymbolTable.cpp"}) {
      const std::string after = edited(readText(dir + file), c.edits);
      writeText(dir + file, after);
      both += after;
    }
    for (const Edit& edit : c.edits) {
      ASSERT_NE(both.find(edit.to), std::string::npos) << edit.from;
    }
    const HostBuildResult result = build(dir);
    EXPECT_FALSE(result.built);
    const std::string prefix =
        "symtab: the table in " + dir +
        " does not build with the suite: compiling TableHost.cpp failed";
    ASSERT_EQ(result.messages.rfind(prefix, 0), 0U) << result.messages;
    const std::string lines = result.messages.substr(prefix.size());
    EXPECT_EQ(lines.substr(0, std::string(c.lines).size()), c.lines);
    // The compiler's own messages follow.
    EXPECT_NE(lines.find("error", std::string(c.lines).size()),
              std::string::npos);
  }
}

TEST_F(HostBuildTest, FaultInTheTablesOwnCodeNamesItsFile) {
  const std::string dir = copyTable("sound", "broken");
  writeText(dir + "/SymbolTable.cpp",
            readText(dir + "/SymbolTable.cpp") + "\nint broken( {\n");
  const HostBuildResult result = build(dir);
  EXPECT_FALSE(result.built);
  EXPECT_EQ(firstLine(result.messages),
            "symtab: the table in " + dir +
                " does not build with the suite: compiling SymbolTable.cpp "
                "failed");
  EXPECT_NE(result.messages.find("SymbolTable.cpp"),
            result.messages.find('\n'));
}

TEST_F(HostBuildTest, HelperSourceIsCompiledAndLinked) {
  const HostBuildResult result = build(kTables + "/with-helper");
  ASSERT_TRUE(result.built) << result.messages;
  EXPECT_TRUE(hostSaysHello(result.hostPath));

  // Without the helper, the hash function is missing at the link.
  const std::string alone = copyTable("with-helper", "alone");
  ASSERT_EQ(::unlink((alone + "/Hash.cpp").c_str()), 0);
  const HostBuildResult unlinked = build(alone);
  EXPECT_FALSE(unlinked.built);
  EXPECT_EQ(firstLine(unlinked.messages),
            "symtab: the table in " + alone +
                " does not build with the suite: linking failed");
  EXPECT_NE(unlinked.messages.find("hashFunction"), std::string::npos);
}

TEST_F(HostBuildTest, SourceThatDefinesMainIsLeftOutWithItsLine) {
  const HostBuildResult result = build(kTables + "/with-main");
  ASSERT_TRUE(result.built) << result.messages;
  EXPECT_EQ(firstLine(result.messages),
            "symtab: not compiled, since it defines main: main.cpp");
  EXPECT_TRUE(hostSaysHello(result.hostPath));
}

TEST_F(HostBuildTest, UnchangedTableIsNotRebuilt) {
  const std::string dir = copyTable("with-main", "cached");
  // with-main includes ../sound.
  copyTable("sound", "sound");
  const HostBuildResult first = build(dir);
  ASSERT_TRUE(first.built) << first.messages;
  struct stat before {};
  ASSERT_EQ(::stat(first.hostPath.c_str(), &before), 0);

  const HostBuildResult again = build(dir);
  ASSERT_TRUE(again.built);
  EXPECT_TRUE(again.fromCache);
  EXPECT_EQ(again.hostPath, first.hostPath);
  // The build's messages come with the host from the cache.
  EXPECT_EQ(again.messages, first.messages);
  struct stat after {};
  ASSERT_EQ(::stat(again.hostPath.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Any change to a file of the folder, a header included, is a new host.
  writeText(dir + "/SymbolTable.h",
            readText(dir + "/SymbolTable.h") + "// changed\n");
  const HostBuildResult changed = build(dir);
  ASSERT_TRUE(changed.built);
  EXPECT_FALSE(changed.fromCache);
  EXPECT_NE(changed.hostPath, first.hostPath);
}

TEST_F(HostBuildTest, SanitizedHostIsAHostOfItsOwn) {
  const HostBuildResult plain = build(kTables + "/sound");
  const HostBuildResult sanitized = build(kTables + "/sound", true);
  ASSERT_TRUE(plain.built) << plain.messages;
  ASSERT_TRUE(sanitized.built) << sanitized.messages;
  EXPECT_FALSE(sanitized.fromCache);
  EXPECT_NE(sanitized.hostPath, plain.hostPath);
  EXPECT_TRUE(hostSaysHello(sanitized.hostPath));
}

TEST_F(HostBuildTest, ConcurrentBuildsOfOneTableEachGetAWholeHost) {
  HostBuildResult results[3];
  std::vector<std::thread> builds;
  for (HostBuildResult& result : results) {
    builds.emplace_back(
        [&result, this] { result = build(kTables + "/sound"); });
  }
  for (std::thread& t : builds) {
    t.join();
  }
  for (const HostBuildResult& result : results) {
    ASSERT_TRUE(result.built) << result.messages;
    EXPECT_EQ(result.hostPath, results[0].hostPath);
  }
  EXPECT_TRUE(hostSaysHello(results[0].hostPath));
  EXPECT_EQ(folderEntries(work + "/cache/hosts").size(), 2U);
}

TEST_F(HostBuildTest, FolderNameIsOnlyAName) {
  const std::string names[] = {
      "my table",        "q';touch pwned;'q", "m$(touch pwned)m",
      "b`touch pwned`b", "a;touch pwned",     "line\nbreak",
      "-leading dash",   "\"quoted\"",        std::string(250, 'x'),
  };
  const std::string cwd = work + "/cwd";
  ASSERT_EQ(::mkdir(cwd.c_str(), 0700), 0);
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    copyTable("sound", name);
    // Relative, as a user types it: from the folder above.
    const HostBuildResult result = build("../" + name);
    ASSERT_TRUE(result.built) << result.messages;
    EXPECT_TRUE(hostSaysHello(result.hostPath));
  }
  ASSERT_EQ(::chdir(saved), 0);
  // Nothing was run: no file appeared beside the tables or where the
  // builds were started.
  EXPECT_TRUE(folderEntries(cwd).empty());
  std::set<std::string> expected(std::begin(names), std::end(names));
  expected.insert({"cache", "cwd"});
  const std::vector<std::string> entries = folderEntries(work);
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected);
}

}  // namespace
