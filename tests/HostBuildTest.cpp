// The build of a table host from a table's folder: what is compiled and what
// is left out, the line that names a failure before the compiler's messages,
// the cache, and folder names that are only names.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build/BuildBox.h"
#include "build/BuildGroups.h"
#include "build/BuildSteps.h"
#include "build/Compile.h"
#include "build/CompilerEnvironment.h"
#include "build/Files.h"
#include "build/FolderCopy.h"
#include "build/HostBuild.h"
#include "build/HostCache.h"
#include "build/InheritedLimits.h"
#include "build/Sources.h"
#include "gtest/gtest.h"
#include "host/HostProtocol.h"

namespace {

// The macro goes into a std::string first, so that + joins text to it. Tests hand build() a folder
// under kTables as it stands, or change a copy that copyTable() makes, so the source tree stays as
// it was.
const std::string kTables = std::string(SYMTAB_SOURCE_DIR) + "/tests/tables";
const std::string kHostSources =
    std::string(SYMTAB_SOURCE_DIR) + "/src/grader/host";

// Binary mode and rdbuf() keep the bytes as they are, which matters for hosts and objects as well
// as sources. A file that cannot be opened gives an empty string with no failure recorded, so a
// missing file shows up only in what the caller then checks.
std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Replaces whatever the file held. The assertion returns from this helper alone: a failed write
// marks the test as failed, but the caller goes on with its next line.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  ASSERT_TRUE(file.good()) << path;
}

using hostbuild::joinPath;
using hostbuild::removeTree;

// Names come in the order readdir() gives them, which is not sorted, so callers compare sets or
// counts. Folders, links and FIFOs are listed like files. A folder that cannot be opened gives an
// empty list, the same as an empty one.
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
  // In each pair, index 0 is the end to read from and index 1 the end to write to. The child takes
  // requests[0] and replies[1], the parent keeps the other two.
  int requests[2];
  int replies[2];
  if (::pipe(requests) != 0 || ::pipe(replies) != 0) {
    return false;
  }
  const pid_t pid = ::fork();
  // The child does nothing here but arrange descriptors and start the host. If execl() fails,
  // _exit() ends it at once, without running the test program's exit handlers or writing out its
  // copied stdio buffers a second time.
  if (pid == 0) {
    ::dup2(requests[0], 3);
    ::dup2(replies[1], 4);
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    // The host must not keep a write end of its own request pipe, or closing the parent's end
    // would not end its input. With 3 and up free, the requests are 3 and 4 and the replies 5 and
    // 6: dup2 leaves 3 alone, puts 6 over 4, which drops that write end, and this loop closes the
    // rest.
    for (int fd = 5; fd < 64; ++fd) {
      ::close(fd);
    }
    ::execl(host.c_str(), host.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(requests[0]);
  ::close(replies[1]);
  // A read from a pipe may return fewer bytes than asked for, so the loop goes on until seven are
  // in. End of file or an error stops it early, and the count in `got` then makes the answer
  // false.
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
  // The wait comes after both pipes are closed. With the request pipe still open, a host waiting
  // for its next request would not end, and waitpid() would not return.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The four bytes after 'H' are 1, 0, 0, 0: the version number 1 with its low byte first. The
  // last two bytes must arrive but are not compared. A host that says hello and then crashes, or
  // exits with another status, also counts as a failure.
  return got == sizeof hello && hello[0] == 'H' && hello[1] == 1 &&
         hello[2] == 0 && hello[3] == 0 && hello[4] == 0 && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A host started with a request pipe on its descriptor 3 and a reply pipe
// on 4, standard input, output and error on /dev/null.
class HostSession {
 public:
  // `output`, when given, is the file of the host's standard output.
  explicit HostSession(const std::string& host,
                       const std::string& output = "/dev/null") {
    int requestPipe[2];
    int replyPipe[2];
    // On this return pid, requests and replies are still -1, so the destructor skips its steps,
    // and reply() fails its first read and gives "no reply". The tests' first check, for kHello,
    // then catches it.
    if (::pipe(requestPipe) != 0 || ::pipe(replyPipe) != 0) {
      return;
    }
    pid = ::fork();
    if (pid == 0) {
      ::dup2(requestPipe[0], 3);
      ::dup2(replyPipe[1], 4);
      const int devNull = ::open("/dev/null", O_RDWR);
      // The host's standard output has a file of its own, apart from the reply pipe on 4, so text
      // that a table prints does not mix with the replies. The file is emptied first and can be
      // read back by the test.
      const int out =
          ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(devNull, 0);
      ::dup2(out, 1);
      ::dup2(devNull, 2);
      for (int fd = 5; fd < 64; ++fd) {
        ::close(fd);
      }
      ::execl(host.c_str(), host.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(requestPipe[0]);
    ::close(replyPipe[1]);
    // The parent's copies of the child's two ends are closed by now. If it kept the write end of
    // the replies, a read after the host's death would wait for ever instead of meeting the end of
    // the file.
    requests = requestPipe[1];
    replies = replyPipe[0];
  }
  // The requests must end before the wait, since that is what lets a running host leave its loop.
  // After an earlier wait() pid is -1, and the child is not waited for twice.
  ~HostSession() {
    endRequests();
    if (replies >= 0) {
      ::close(replies);
    }
    if (pid > 0) {
      wait();
    }
  }
  // A copy would hold the same descriptors and process number, and two destructors would close and
  // wait for the same things.
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The next reply; a kRefused one with the text "no reply" when the host
  // said nothing whole.
  hostproto::Reply reply() {
    hostproto::Reply got;
    unsigned char header[hostproto::kReplyHeaderBytes];
    // The order matters: the header must be read and decoded before textLength says how many bytes
    // of text follow. A reply without text passes the last step, as readAll() with length 0
    // returns true without reading.
    if (!readAll(header, sizeof header) ||
        !hostproto::decodeHeader(header, got) ||
        !readAll(reinterpret_cast<unsigned char*>(got.text), got.textLength)) {
      // Starting from a fresh Reply drops whatever a failed step left in it. The text is 8 bytes
      // with no terminator copied, so readers must go by textLength, as the tests do when they
      // print it.
      got = hostproto::Reply{};
      got.status = hostproto::Status::kRefused;
      std::memcpy(got.text, "no reply", 8);
      got.textLength = 8;
    }
    return got;
  }

  // One request goes out and its one reply is read before the next, so each reply belongs to the
  // call just made. The key travels with its length and may hold zero bytes, which the walk's
  // two-byte position needs. Its length is not checked here: callers must keep it within
  // kMaxKeyBytes.
  hostproto::Reply call(hostproto::Op op, std::uint32_t table,
                        std::int32_t argument, const std::string& key = "") {
    hostproto::Request request;
    request.op = op;
    request.table = table;
    request.argument = argument;
    request.keyLength = static_cast<std::uint16_t>(key.size());
    std::memcpy(request.key, key.data(), key.size());
    unsigned char
        bytes[hostproto::kRequestHeaderBytes + hostproto::kMaxKeyBytes];
    const std::size_t length = hostproto::encode(request, bytes);
    // After a request that did not go out whole there may be no reply to come, so this returns
    // without reading rather than risk waiting for one.
    if (::write(requests, bytes, length) != static_cast<ssize_t>(length)) {
      return hostproto::Reply{};
    }
    return reply();
  }

  // Bytes as they are, for a request that no grader would send.
  bool send(const std::vector<unsigned char>& bytes) {
    return ::write(requests, bytes.data(), bytes.size()) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Closing the requests ends the host's loop.
  void endRequests() {
    if (requests >= 0) {
      ::close(requests);
      // Setting -1 makes a second call, such as the destructor's, do nothing. The number may by
      // then belong to another open file, which a second close would hit.
      requests = -1;
    }
  }

  // The host's wait status.
  int wait() {
    // Callers first end the requests or ask the host to quit; otherwise this waits for a host that
    // is itself waiting. It may be called once per host, since it clears pid for the destructor.
    int status = -1;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }

 private:
  bool readAll(unsigned char* into, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
      // A return of 0 means that the host closed its end, and -1 is an error. Either one in the
      // middle of a reply makes the whole reply count as missing.
      const ssize_t n = ::read(replies, into + got, length - got);
      if (n <= 0) {
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  pid_t pid = -1;
  int requests = -1;
  int replies = -1;
};

// Without a newline find() gives npos, and substr() then returns the whole text. "a\nb" gives "a",
// and an empty text gives an empty line.
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

class HostBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the name it chose over the six X's, so it needs a string it can change, and
    // `work` takes its value after the call.
    std::string pattern = ::testing::TempDir() + "host-build-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work = pattern;
    ASSERT_EQ(::mkdir((work + "/cache").c_str(), 0700), 0);
  }
  void TearDown() override { removeTree(work); }

  // Leaves everything except `sanitize` at the defaults of HostBuildOptions; the overload below
  // fills in the folders.
  HostBuildResult build(const std::string& dir, bool sanitize = false) {
    HostBuildOptions options;
    options.tableDir = dir;
    options.sanitize = sanitize;
    return build(dir, options);
  }

  // The options are taken by value, so a test can use one set for several builds. The table, cache
  // and shared folders are replaced whatever the caller gave; hostSourceDir is replaced only when
  // empty, which lets a test compile a changed copy of the host's sources.
  HostBuildResult build(const std::string& dir, HostBuildOptions options) {
    options.tableDir = dir;
    if (options.hostSourceDir.empty()) {
      options.hostSourceDir = kHostSources;
    }
    options.cacheDir = work + "/cache";
    // The faulty tables include ../sound, the sound table's folder beside
    // them; a copy's is in WORK.
    options.shareDirs = {kTables + "/sound"};
    struct stat info {};
    // The copy is named only when the test has made one. A test that copies a table which includes
    // ../sound must therefore also copy the sound table to WORK/sound before it builds.
    if (::stat((work + "/sound").c_str(), &info) == 0) {
      options.shareDirs.push_back(work + "/sound");
    }
    return buildHost(options);
  }

  // A set, because the folder's order is arbitrary and the tests compare it with the names they
  // expect. Before the first build has made hosts/ it is empty.
  std::set<std::string> cacheEntries() const {
    const std::vector<std::string> names = folderEntries(work + "/cache/hosts");
    return {names.begin(), names.end()};
  }

  // The entries of the cache's hosts/ after the one build of `host`: the
  // host, its messages and digest, and one shared part with its digest.
  std::set<std::string> onlyHost(const std::string& host) const {
    const std::string name = host.substr(host.rfind('/') + 1);
    std::set<std::string> names = {name, name + ".log", name + ".sha256",
                                   name + ".layout"};
    std::vector<std::string> parts;
    for (const std::string& entry : folderEntries(work + "/cache/hosts")) {
      if (entry.rfind("shared-", 0) == 0 && entry.size() == 73) {
        parts.push_back(entry);
      }
    }
    if (parts.size() != 1) {
      return {"one shared part, not " + std::to_string(parts.size())};
    }
    names.insert({parts[0], parts[0] + ".sha256"});
    return names;
  }

  // A copy of tests/tables/FROM's files in WORK/NAME.
  std::string copyTable(const std::string& from, const std::string& name) {
    // The target folder must not exist yet, so a test that uses a name again calls removeTree()
    // first. EXPECT stands here because a function that returns a value cannot use ASSERT: after a
    // failure it goes on and still returns the path.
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

TEST_F(HostBuildTest, MainIsFoundInTheObjectsSymbols) {
  struct Case {
    const char* source;
    bool definesMain;
  };
  const Case cases[] = {
      {"int main() { return 0; }", true},
      {"int helper(int x) { return x + 1; }\nint main() { return helper(1); }",
       true},
      {"#define ENTRY main\nint ENTRY() { return 0; }", true},
      {"#define DRIVER int main() { return 0; }\nDRIVER", true},
      {"int main(int argc, char** argv)\n{\n  return argc + (argv ? 0 : 1);\n}",
       true},
      {"int\nmain (void) try { return 0; } catch (...) { return 1; }", true},
      {"auto main() -> int { return 0; }", true},
      {"namespace { }\nextern \"C\" { int helper(); }\nint main() {}", true},
      {"int n = 1'000; int main() { return n; }", true},
      {"char c = '\"'; int main() { return c; }", true},
      {"int main();\nint call() { return main(); }", false},
      {"namespace util { static int main() { return 1; } }\n"
       "int use() { return util::main(); }",
       false},
      {"namespace util { int main() { return 2; } }", false},
      {"struct Runner { int main() { return 0; } };\n"
       "int run() { return Runner().main(); }",
       false},
      {"// int main() { }\nint helper() { return 1; }", false},
      {"/* int main() {\n } */ int x;", false},
      {"const char* raw = R\"x(int main() { })x\";", false},
      {"const char* text = \"int main() { }\";", false},
      {"#define DRIVER int main() { }\nint y;", false},
      {"int domain() { return 0; }", false},
      {"int f() { int main = 3; return main; }", false},
  };
  hostbuild::Build build;
  build.compiler = hostbuild::compilerCommand("");
  build.box.sourceDir = work;
  build.box.outDir = work;
  std::vector<BuildStep> compiles;
  std::vector<BuildStep> symbols;
  // Files are named by the index of their case, so a source, its object and its two steps can be
  // matched again in the last loop.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string source = joinPath(work, std::to_string(i) + ".cpp");
    const std::string object = joinPath(work, std::to_string(i) + ".o");
    writeText(source, cases[i].source);
    compiles.push_back(hostbuild::compileStep(build, source, object));
    symbols.push_back(hostbuild::symbolStep(object, source));
  }
  // All compiles must finish before the second batch starts, since each symbol step reads the
  // object that a compile step writes. The steps are filled in place: their messages and results
  // are read from the same vectors afterwards.
  ASSERT_EQ(runBuildSteps(compiles, build.box, build.limits),
            BuildEnding::kFinished);
  ASSERT_EQ(runBuildSteps(symbols, build.box, build.limits),
            BuildEnding::kFinished);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].source);
    // Both steps are checked before the listing is. A failed compile or an empty listing would
    // otherwise look like a source without main, and the cases that expect false would pass for
    // the wrong reason.
    ASSERT_TRUE(hostbuild::stepSucceeded(compiles[i])) << compiles[i].messages;
    ASSERT_TRUE(hostbuild::stepSucceeded(symbols[i])) << symbols[i].messages;
    EXPECT_EQ(hostbuild::listsMain(symbols[i].messages), cases[i].definesMain)
        << symbols[i].messages;
  }
}

TEST(HostBuildListsMain, OnlyALineThatNamesMain) {
  struct Case {
    const char* listing;
    bool listsMain;
  };
  // These are lines in the portable form of nm: name, type, value, size. The name must be exactly
  // main and open a line, whether that is the first line, a later one, or a last one without a
  // newline. A longer name, a name that ends in main and a mangled util::main do not count.
  const Case cases[] = {
      {"main T 0000000000000000 000000000000000b\n", true},
      {"_Z6helperi T 0 4\nmain T 10 8\n", true},
      {"_Z6helperi T 0 4\nmain T 10 8", true},
      {"mainly T 0 4\n", false},
      {"domain T 0 4\n", false},
      {"_ZN4util4mainEv T 0 4\n", false},
      {"nm: 0.o: no symbols\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    EXPECT_EQ(hostbuild::listsMain(c.listing), c.listsMain);
  }
}

TEST_F(HostBuildTest, DestroyedTablesFreeTheirPlaces) {
  const HostBuildResult result = build(kTables + "/sound");
  ASSERT_TRUE(result.built) << result.messages.text();
  HostSession host(result.hostPath);
  ASSERT_EQ(host.reply().status, hostproto::Status::kHello);
  // Twice as many tables as the host holds at once, each destroyed before
  // the next is built.
  for (std::uint32_t i = 0; i < 2 * hostproto::kMaxTables; ++i) {
    SCOPED_TRACE(i);
    const hostproto::Reply built = host.call(hostproto::Op::kBuild, 0, 3);
    ASSERT_EQ(built.status, hostproto::Status::kDone)
        << std::string(built.text, built.textLength);
    const hostproto::Reply destroyed = host.call(
        hostproto::Op::kDestroy, static_cast<std::uint32_t>(built.value), 0);
    ASSERT_EQ(destroyed.status, hostproto::Status::kDone);
  }
  EXPECT_EQ(host.call(hostproto::Op::kQuit, 0, 0).status,
            hostproto::Status::kDone);
}

TEST_F(HostBuildTest, TablesLeftWhenTheRequestsEndAreDestroyed) {
  // A table whose destructor says so.
  const std::string dir = copyTable("sound", "says-destroyed");
  const std::string source = readText(dir + "/SymbolTable.cpp");
  const std::string destructor = "SymbolTable::~SymbolTable() {";
  ASSERT_NE(source.find(destructor), std::string::npos);
  writeText(dir + "/SymbolTable.cpp",
            "#include <cstdio>\n" +
                source.substr(0, source.find(destructor) + destructor.size()) +
                "\n  std::fputs(\"destroyed\\n\", stdout);" +
                source.substr(source.find(destructor) + destructor.size()));
  const HostBuildResult result = build(dir);
  ASSERT_TRUE(result.built) << result.messages.text();
  const std::string output = work + "/host.out";
  HostSession host(result.hostPath, output);
  ASSERT_EQ(host.reply().status, hostproto::Status::kHello);
  ASSERT_EQ(host.call(hostproto::Op::kBuild, 0, 5).status,
            hostproto::Status::kDone);
  ASSERT_EQ(host.call(hostproto::Op::kBuild, 0, 7).status,
            hostproto::Status::kDone);
  host.endRequests();
  const int status = host.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readText(output), "destroyed\ndestroyed\n");
}

// The nodes of every page of a walk reply; -1 when it is no walk.
long walkedNodes(const hostproto::Reply& reply) {
  std::int32_t buckets = 0;
  std::int32_t size = 0;
  std::vector<hostproto::WalkPage> pages;
  if (!hostproto::decodeWalk(reinterpret_cast<const unsigned char*>(reply.text),
                             reply.textLength, buckets, size, pages)) {
    return -1;
  }
  long nodes = 0;
  for (const hostproto::WalkPage& page : pages) {
    // Counts the nodes that this reply carries, not the page's total, which the walk test uses to
    // learn whether bucket 0 holds anything.
    nodes += static_cast<long>(page.chain.nodes.size());
  }
  return nodes;
}

TEST_F(HostBuildTest, WalkFromANodeGoesOnFromTheNextBucketsFirst) {
  const HostBuildResult result = build(kTables + "/sound");
  ASSERT_TRUE(result.built) << result.messages.text();
  HostSession host(result.hostPath);
  ASSERT_EQ(host.reply().status, hostproto::Status::kHello);
  const hostproto::Reply table = host.call(hostproto::Op::kBuild, 0, 4);
  ASSERT_EQ(table.status, hostproto::Status::kDone);
  const auto number = static_cast<std::uint32_t>(table.value);
  constexpr int kKeys = 12;
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_EQ(host.call(hostproto::Op::kInsertKeyVal, number, i,
                        "key" + std::to_string(i))
                  .status,
              hostproto::Status::kDone);
  }
  std::string fromFirst(2, '\0');
  const hostproto::Reply whole =
      host.call(hostproto::Op::kWalk, number, 0, fromFirst);
  ASSERT_EQ(walkedNodes(whole), kKeys);
  // From bucket 0's second node: all but that bucket's first.
  std::string fromSecond(2, '\0');
  hostproto::putU16(reinterpret_cast<unsigned char*>(fromSecond.data()), 1);
  const hostproto::Reply rest =
      host.call(hostproto::Op::kWalk, number, 0, fromSecond);
  std::int32_t buckets = 0;
  std::int32_t size = 0;
  std::vector<hostproto::WalkPage> pages;
  ASSERT_TRUE(
      hostproto::decodeWalk(reinterpret_cast<const unsigned char*>(whole.text),
                            whole.textLength, buckets, size, pages));
  ASSERT_FALSE(pages.empty());
  const long skipped = pages[0].total > 0 ? 1 : 0;
  EXPECT_EQ(walkedNodes(rest), kKeys - skipped);
}

// A key whose hashFunction is no bucket of the table (here -3, for "minus",
// which the table then keeps out) gets a page that says so, and no chain of
// the table is read for it.
TEST_F(HostBuildTest, HomeOutsideTheTableIsSaidAndNotWalked) {
  const std::string dir = copyTable("sound", "home-below-zero");
  writeText(dir + "/SymbolTable.h",
            "#define SYMTAB_HOOK_INSERT(key) \\\n"
            "  if ((key) == \"minus\") return true\n" +
                readText(dir + "/SymbolTable.h"));
  std::string source = readText(dir + "/SymbolTable.cpp");
  const std::string hash = "  unsigned hash = 2166136261U;";
  ASSERT_NE(source.find(hash), std::string::npos);
  source.replace(source.find(hash), 0,
                 "  if (key == \"minus\") {\n    return -3;\n  }\n");
  writeText(dir + "/SymbolTable.cpp", source);
  const HostBuildResult result = build(dir);
  ASSERT_TRUE(result.built) << result.messages;
  HostSession host(result.hostPath);
  ASSERT_EQ(host.reply().status, hostproto::Status::kHello);
  const hostproto::Reply table = host.call(hostproto::Op::kBuild, 0, 4);
  ASSERT_EQ(table.status, hostproto::Status::kDone);
  const auto number = static_cast<std::uint32_t>(table.value);
  ASSERT_EQ(host.call(hostproto::Op::kInsertKeyVal, number, 1, "kept").status,
            hostproto::Status::kDone);
  const hostproto::Reply minus =
      host.call(hostproto::Op::kInsertKeyVal, number, 2, "minus");
  ASSERT_EQ(minus.status, hostproto::Status::kDone);
  std::int32_t buckets = 0;
  std::int32_t size = 0;
  std::vector<hostproto::WalkPage> pages;
  ASSERT_TRUE(
      hostproto::decodeWalk(reinterpret_cast<const unsigned char*>(minus.text),
                            minus.textLength, buckets, size, pages));
  ASSERT_EQ(pages.size(), 1U);
  EXPECT_EQ(pages[0].of, hostproto::PageOf::kNoBucket);
  EXPECT_EQ(pages[0].chain.bucket, -3);
  EXPECT_TRUE(pages[0].chain.nodes.empty());
  EXPECT_EQ(buckets, 4);
}

// A table with no hashFunction to ask: the page of an inserted key says
// so, and no chain is walked for it.
TEST_F(HostBuildTest, NoHashFunctionIsSaidAndNotWalked) {
  const std::string dir = copyTable("sound", "no-hash-function");
  for (const char* file : {"/SymbolTable.h", "/SymbolTable.cpp"}) {
    std::string text = readText(dir + file);
    for (std::size_t at = text.find("hashFunction"); at != std::string::npos;
         at = text.find("hashFunction", at)) {
      text.replace(at, std::strlen("hashFunction"), "spreadKey");
    }
    writeText(dir + file, text);
  }
  const HostBuildResult result = build(dir);
  ASSERT_TRUE(result.built) << result.messages;
  HostSession host(result.hostPath);
  ASSERT_EQ(host.reply().status, hostproto::Status::kHello);
  const hostproto::Reply table = host.call(hostproto::Op::kBuild, 0, 4);
  ASSERT_EQ(table.status, hostproto::Status::kDone);
  const auto number = static_cast<std::uint32_t>(table.value);
  const hostproto::Reply inserted =
      host.call(hostproto::Op::kInsertKeyVal, number, 1, "kept");
  ASSERT_EQ(inserted.status, hostproto::Status::kDone);
  std::int32_t buckets = 0;
  std::int32_t size = 0;
  std::vector<hostproto::WalkPage> pages;
  ASSERT_TRUE(hostproto::decodeWalk(
      reinterpret_cast<const unsigned char*>(inserted.text),
      inserted.textLength, buckets, size, pages));
  ASSERT_EQ(pages.size(), 1U);
  EXPECT_EQ(pages[0].of, hostproto::PageOf::kNoHashFunction);
  EXPECT_TRUE(pages[0].chain.nodes.empty());
  EXPECT_EQ(buckets, 4);
}

// A request whose key is longer than the protocol's bound is none: the
// host reads no further, answers nothing and ends.
TEST_F(HostBuildTest, RequestWithAKeyPastTheBoundEndsTheHost) {
  const HostBuildResult result = build(kTables + "/sound");
  ASSERT_TRUE(result.built) << result.messages;
  HostSession host(result.hostPath);
  ASSERT_EQ(host.reply().status, hostproto::Status::kHello);
  const std::size_t keyBytes = hostproto::kMaxKeyBytes + 1;
  std::vector<unsigned char> bytes(hostproto::kRequestHeaderBytes + keyBytes,
                                   'k');
  bytes[0] = static_cast<unsigned char>(hostproto::Op::kGetSize);
  hostproto::putU32(bytes.data() + 1, 0);
  hostproto::putU32(bytes.data() + 5, 0);
  hostproto::putU16(bytes.data() + 9, static_cast<std::uint16_t>(keyBytes));
  ASSERT_TRUE(host.send(bytes));
  host.endRequests();
  EXPECT_EQ(firstLine(std::string(host.reply().text, 8)), "no reply");
}

TEST(HostBuildCopy, CopiesAtMostItsLimitOfFiles) {
  std::string pattern = ::testing::TempDir() + "host-copy-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string from = pattern + "/from";
  const std::string to = pattern + "/to";
  ASSERT_EQ(::mkdir(from.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(to.c_str(), 0700), 0);
  for (std::size_t i = 0; i < kCopiedFilesLimit + 2; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04zu", i);
    writeText(joinPath(from, name), name);
  }
  const sys::Expected<FolderCopy> copied = copyFolder(from, to);
  ASSERT_TRUE(copied) << copied.error().what;
  const FolderCopy& copy = *copied;
  EXPECT_EQ(copy.names.size(), kCopiedFilesLimit);
  EXPECT_EQ(folderEntries(to).size(), kCopiedFilesLimit);
  EXPECT_EQ(copy.notes,
            "symtab-grade: not copied for the build, past the first 256 files: "
            "f0256\nsymtab-grade: not copied for the build, past the first 256 "
            "files: f0257\n");
  removeTree(pattern);
}

// A file past the size limit is left out with its line, and the sizes of
// those copied count towards the limit of all files together: the file
// that would pass it is left out with its own line.
TEST(HostBuildCopy, LeavesOutWhatIsPastItsSizeLimits) {
  std::string pattern = ::testing::TempDir() + "host-copy-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string from = pattern + "/from";
  const std::string to = pattern + "/to";
  ASSERT_EQ(::mkdir(from.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(to.c_str(), 0700), 0);
  writeText(joinPath(from, "big.h"),
            std::string(kCopiedFileBytesLimit + 1, 'x'));
  const std::size_t files = kCopiedBytesLimit / kCopiedFileBytesLimit;
  for (std::size_t i = 0; i <= files; ++i) {
    writeText(joinPath(from, "part" + std::to_string(i) + ".h"),
              std::string(kCopiedFileBytesLimit, 'y'));
  }
  const sys::Expected<FolderCopy> copied = copyFolder(from, to);
  ASSERT_TRUE(copied) << copied.error().what;
  EXPECT_EQ(copied->names.size(), files);
  EXPECT_EQ(copied->names.front(), "part0.h");
  EXPECT_EQ(
      copied->notes,
      "symtab-grade: not copied for the build, larger than 1 MiB: big.h\n"
      "symtab-grade: not copied for the build, past 8 MiB of files: part8.h\n");
  EXPECT_EQ(folderEntries(to).size(), files);
  removeTree(pattern);
}

TEST(HostBuildPaths, AbsoluteAndOneLine) {
  // Doubled slashes, "." parts and a trailing slash disappear, while the root keeps its single
  // slash.
  EXPECT_EQ(absolutePath("/a//b/./c/"), "/a/b/c");
  EXPECT_EQ(absolutePath("/"), "/");
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  // A relative name gets the working folder in front. The result starts with a slash even when the
  // name starts with a dash, so a command that is given it cannot take it for an option.
  EXPECT_EQ(absolutePath("-x/y"), std::string(here) + "/-x/y");
  // Newline and tab become their two-character escapes, and the control bytes 01 and 7f become \x
  // and two digits. The tilde, byte 7e, is the last printable one and stays as it is.
  EXPECT_EQ(displayPath("a\nb\tc\x01\x7f~"), "a\\nb\\tc\\x01\\x7f~");
}

// A folder of its own under /tmp for the tests of the build's files,
// removed with what it holds at the end.
class HostBuildFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/symtab-build-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work = pattern;
  }
  void TearDown() override { removeTree(work); }

  bool exists(const std::string& path) const {
    // lstat() looks at the name itself. With stat() a link whose target is gone would count as
    // missing although the link is still there.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
  }

  std::string work;
};

TEST_F(HostBuildFiles, RegularAndPlainFilesTellLinksApart) {
  writeText(work + "/file", "x");
  ASSERT_EQ(::mkdir((work + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((work + "/fifo").c_str(), 0600), 0);
  // A relative target is resolved from the folder that holds the link, so "file" means WORK/file
  // here whatever the working folder is.
  ASSERT_EQ(::symlink("file", (work + "/to-file").c_str()), 0);
  ASSERT_EQ(::symlink("folder", (work + "/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("gone", (work + "/dangling").c_str()), 0);
  struct Case {
    const char* name;
    bool regular;
    bool plain;
  };
  // The two checks differ in one row: a link to a file is regular, because that check follows it,
  // but not plain. Links to a folder or to nothing fail both, as do a folder, a FIFO and a missing
  // name.
  const Case cases[] = {
      {"file", true, true},      {"to-file", true, false},
      {"folder", false, false},  {"to-folder", false, false},
      {"fifo", false, false},    {"dangling", false, false},
      {"missing", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hostbuild::isRegularFile(joinPath(work, c.name)), c.regular);
    EXPECT_EQ(hostbuild::isPlainFile(joinPath(work, c.name)), c.plain);
  }
}

// A folder goes with all it holds; a link inside it, or the link given
// itself, goes without what it points to.
TEST_F(HostBuildFiles, RemoveTreeFollowsNoLink) {
  const std::string kept = work + "/kept";
  ASSERT_EQ(::mkdir(kept.c_str(), 0700), 0);
  writeText(kept + "/grades.txt", "keep");
  const std::string tree = work + "/tree";
  ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((tree + "/inner").c_str(), 0700), 0);
  writeText(tree + "/inner/file", "x");
  // Both links lead to the folder that must survive, one from inside the tree and one as the path
  // given. Following either would delete grades.txt, which is why its text is read at the end.
  ASSERT_EQ(::symlink(kept.c_str(), (tree + "/inner/to-kept").c_str()), 0);
  const std::string link = work + "/link";
  ASSERT_EQ(::symlink(kept.c_str(), link.c_str()), 0);

  removeTree(tree);
  removeTree(link);
  // A path that is not there must be accepted quietly.
  removeTree(work + "/missing");
  EXPECT_FALSE(exists(tree));
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(readText(kept + "/grades.txt"), "keep");
}

TEST_F(HostBuildFiles, ScratchFolderIsPrivateAndGoesAtTheEnd) {
  std::string path;
  {
    // The inner block ends the object's life before the test goes on, so the check after it sees
    // what the destructor left. The path is copied out because the object is gone by then.
    const hostbuild::ScratchFolder scratch(work);
    path = scratch.path;
    // The process number in the name is what removeStale() goes by when it decides whether the
    // folder's owner is still running.
    const std::string prefix =
        work + "/build-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(path.rfind(prefix, 0), 0U) << path;
    for (const char* sub : {"", "/tree", "/out", "/out/tmp"}) {
      SCOPED_TRACE(sub);
      struct stat info {};
      ASSERT_EQ(::lstat((path + sub).c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_mode & 0777, 0700U);
    }
    // A file left behind shows that the folder is removed with its contents and not just when it
    // is empty.
    writeText(path + "/out/tmp/left", "x");
  }
  EXPECT_FALSE(exists(path));
  // When the folder cannot be made, as under a parent that does not exist, the constructor does
  // not throw but leaves the path empty.
  const hostbuild::ScratchFolder nowhere(work + "/missing");
  EXPECT_EQ(nowhere.path, "");
}

// Only the folders of a process that is gone are stale: not this one's,
// nor one of another prefix or without a number.
TEST_F(HostBuildFiles, RemoveStaleTakesOnlyTheFoldersOfEndedProcesses) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::_exit(0);
  }
  int status = 0;
  // The child must be waited for, not merely ended: until then it stays in the process table as a
  // zombie, and its number would still seem to be in use.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string dead = "build-" + std::to_string(child) + "-a";
  const std::string alive = "build-" + std::to_string(::getpid()) + "-b";
  // Four names for the four outcomes: an ended process, this live one, another prefix with the
  // ended number, and the right prefix without a number. The first alone may go, and it holds a
  // file, so it must be emptied too.
  for (const std::string& name : {dead, alive, "other-" + std::to_string(child),
                                  std::string("build-x")}) {
    ASSERT_EQ(::mkdir(joinPath(work, name).c_str(), 0700), 0) << name;
  }
  writeText(joinPath(work, dead) + "/file", "x");
  hostbuild::removeStale(work, "build-");
  const std::vector<std::string> entries = folderEntries(work);
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
            (std::set<std::string>{alive, "other-" + std::to_string(child),
                                   "build-x"}));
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
    EXPECT_EQ(result.messages.text(), "symtab-grade: the table folder " + dir +
                                          " has no " + c.missing + "\n");
  }
}

TEST_F(HostBuildTest, SoundTableBuildsAHostThatSaysHello) {
  const HostBuildResult result = build(kTables + "/sound");
  ASSERT_TRUE(result.built) << result.messages.text();
  EXPECT_FALSE(result.fromCache);
  EXPECT_EQ(result.cachePath.rfind(work + "/cache/hosts/", 0), 0U);
  EXPECT_EQ(result.hostPath.rfind(work + "/cache/runs/", 0), 0U);
  EXPECT_TRUE(hostSaysHello(result.hostPath));
  // Nothing of the build is left beside the host, its messages, its digest
  // and its layout, and the host's shared part with its digest.
  EXPECT_EQ(cacheEntries(), onlyHost(result.cachePath));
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
    EXPECT_EQ(firstLine(result.messages.text()),
              "symtab-grade: the table in " + dir +
                  " does not build with the suite: compiling TableHost.cpp "
                  "failed: " +
                  c.calls);
    // The compiler's own messages follow.
    EXPECT_NE(result.messages.text().find("error"), std::string::npos);
  }
}

// The sound table with each declaration in `edits` changed as it says, in
// the header and in the source alike, so that only TableHost.cpp fails.
struct Edit {
  // An edit replaces only the first match of `from`, so `from` must be long enough to hit the
  // declaration meant.
  const char* from;
  const char* to;
};

// The edits are applied in order, each to the result of the ones before. One that does not match
// is skipped, because the same list serves two files: "bool containsKey(std::string key) const" is
// found in the header, while the source has SymbolTable:: in the middle and needs an edit of its
// own.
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
       "isEmpty() const\nsymtab-grade: also, SymbolTable has no loadFactor: "
       "the "
       "suite calls loadFactor as float loadFactor() const (SymbolTable.h has "
       "loadfactor)\n"},
      // A field the grader reads that is not public, said once TableHost.cpp
      // fails.
      {"private-node-field",
       {{"class Node {\n public:\n  std::string key;",
         "class Node {\n  friend class SymbolTable;\n  std::string key;\n\n "
         "public:"},
        {"#endif  // SYMTAB_TESTS_TABLES_SOUND_SYMBOLTABLE_H",
         "#define tableside 1\n"
         "#endif  // SYMTAB_TESTS_TABLES_SOUND_SYMBOLTABLE_H"}},
       ": Node has no public std::string key; the grader reads Node's key, "
       "value, next and prev\n"},
      // TableHost.cpp fails for a reason of the header's that no call
      // shows: nothing is said to differ.
      {"no-difference",
       {{"#endif  // SYMTAB_TESTS_TABLES_SOUND_SYMBOLTABLE_H",
         "#define tableside 1\n"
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
        "symtab-grade: the table in " + dir +
        " does not build with the suite: compiling TableHost.cpp failed";
    ASSERT_EQ(result.messages.text().rfind(prefix, 0), 0U)
        << result.messages.text();
    const std::string lines = result.messages.text().substr(prefix.size());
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
  EXPECT_EQ(firstLine(result.messages.text()),
            "symtab-grade: the table in " + dir +
                " does not build with the suite: compiling SymbolTable.cpp "
                "failed");
  EXPECT_NE(result.messages.text().find("SymbolTable.cpp"),
            result.messages.text().find('\n'));
}

TEST_F(HostBuildTest, HelperSourceIsCompiledAndLinked) {
  const HostBuildResult result = build(kTables + "/with-helper");
  ASSERT_TRUE(result.built) << result.messages.text();
  EXPECT_TRUE(hostSaysHello(result.hostPath));

  // Without the helper, the hash function is missing at the link.
  const std::string alone = copyTable("with-helper", "alone");
  ASSERT_EQ(::unlink((alone + "/Hash.cpp").c_str()), 0);
  const HostBuildResult unlinked = build(alone);
  EXPECT_FALSE(unlinked.built);
  EXPECT_EQ(firstLine(unlinked.messages.text()),
            "symtab-grade: the table in " + alone +
                " does not build with the suite: linking failed");
  EXPECT_NE(unlinked.messages.text().find("hashFunction"), std::string::npos);
}

TEST_F(HostBuildTest, SourceThatDefinesMainIsLeftOutWithItsLine) {
  const HostBuildResult result = build(kTables + "/with-main");
  ASSERT_TRUE(result.built) << result.messages.text();
  EXPECT_EQ(firstLine(result.messages.text()),
            "symtab-grade: not compiled, since it defines main: main.cpp");
  EXPECT_TRUE(hostSaysHello(result.hostPath));
}

TEST_F(HostBuildTest, SourceThatDefinesMainThroughAMacroIsLeftOut) {
  const std::string dir = copyTable("sound", "macro-main");
  writeText(dir + "/driver.cpp",
            "#include \"SymbolTable.h\"\n#define ENTRY main\n"
            "int ENTRY() { SymbolTable table(3, false); "
            "return table.getSize(); }\n");
  const HostBuildResult result = build(dir);
  ASSERT_TRUE(result.built) << result.messages.text();
  EXPECT_EQ(firstLine(result.messages.text()),
            "symtab-grade: not compiled, since it defines main: driver.cpp");
  EXPECT_TRUE(hostSaysHello(result.hostPath));
}

// The files of the cache's hosts/ named shared-*.o: the host's shared part.
std::vector<std::string> sharedParts(const std::string& cache) {
  std::vector<std::string> parts;
  for (const std::string& name : folderEntries(cache + "/hosts")) {
    // The size is checked before 2 is subtracted from it, since an unsigned size would wrap round
    // below zero. The ending .o leaves out the digest files, whose names begin in the same way.
    if (name.rfind("shared-", 0) == 0 && name.size() > 2 &&
        name.compare(name.size() - 2, 2, ".o") == 0) {
      parts.push_back(name);
    }
  }
  return parts;
}

TEST_F(HostBuildTest, SharedPartIsCompiledOnceAndAgainWhenItsSourcesChange) {
  const std::string hostSources = joinPath(work, "host");
  ASSERT_EQ(::mkdir(hostSources.c_str(), 0700), 0);
  for (const std::string& file : folderEntries(kHostSources)) {
    writeText(joinPath(hostSources, file),
              readText(joinPath(kHostSources, file)));
  }
  HostBuildOptions options;
  options.hostSourceDir = hostSources;
  const HostBuildResult first = build(copyTable("sound", "first"), options);
  ASSERT_TRUE(first.built) << first.messages.text();
  const std::vector<std::string> parts = sharedParts(work + "/cache");
  ASSERT_EQ(parts.size(), 1U);
  const std::string part = work + "/cache/hosts/" + parts[0];
  struct stat before {};
  ASSERT_EQ(::stat(part.c_str(), &before), 0);

  // Another table links the part already compiled.
  const std::string second = copyTable("sound", "second");
  writeText(second + "/SymbolTable.cpp",
            readText(second + "/SymbolTable.cpp") + "// second\n");
  const HostBuildResult other = build(second, options);
  ASSERT_TRUE(other.built) << other.messages.text();
  EXPECT_FALSE(other.fromCache);
  EXPECT_TRUE(hostSaysHello(other.hostPath));
  EXPECT_EQ(sharedParts(work + "/cache"), parts);
  struct stat after {};
  ASSERT_EQ(::stat(part.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // A part rewritten in the cache is compiled again, not linked.
  writeText(part, "not an object");
  const std::string third = copyTable("sound", "third");
  writeText(third + "/SymbolTable.h",
            readText(third + "/SymbolTable.h") + "// third\n");
  const HostBuildResult mended = build(third, options);
  ASSERT_TRUE(mended.built) << mended.messages.text();
  EXPECT_TRUE(hostSaysHello(mended.hostPath));
  EXPECT_NE(readText(part), "not an object");

  // A change of the shared part's sources is a part, and a host, of its own.
  writeText(joinPath(hostSources, "HostMain.cpp"),
            readText(joinPath(hostSources, "HostMain.cpp")) + "// changed\n");
  const HostBuildResult changed = build(joinPath(work, "first"), options);
  ASSERT_TRUE(changed.built) << changed.messages.text();
  EXPECT_FALSE(changed.fromCache);
  EXPECT_EQ(sharedParts(work + "/cache").size(), 2U);
  EXPECT_TRUE(hostSaysHello(changed.hostPath));
}

// The shared part compiled beside a table whose own files fail is kept
// all the same, for the next table.
TEST_F(HostBuildTest, SharedPartIsKeptWhenTheTableFails) {
  const std::string dir = copyTable("sound", "broken");
  writeText(dir + "/SymbolTable.cpp",
            readText(dir + "/SymbolTable.cpp") + "#error broken\n");
  const HostBuildResult broken = build(dir);
  EXPECT_FALSE(broken.built);
  EXPECT_EQ(sharedParts(work + "/cache").size(), 1U);
  const HostBuildResult sound = build(kTables + "/sound");
  ASSERT_TRUE(sound.built) << sound.messages.text();
  EXPECT_EQ(sharedParts(work + "/cache").size(), 1U);
}

// What the build found the grader cannot see comes with the host from the
// cache: a table whose buckets are in two arrays, and one whose
// hashFunction is overloaded, graded again.
TEST_F(HostBuildTest, WhatCannotBeSeenIsKeptWithTheCachedHost) {
  struct Case {
    const char* name;
    const char* from;  // in the sound table's header
    const char* to;
    const char* chains;
    const char* placement;
  };
  for (const Case& c : {
           Case{"two-arrays", "  Node** hashTable;\n",
                "  Node** hashTable;\n  Node** spare = nullptr;\n",
                "SymbolTable has more than one array of Node pointers", ""},
           Case{"overloaded", "  bool insertKeyVal(",
                "  int hashFunction(std::string key) const { return 0; }\n"
                "  bool insertKeyVal(",
                "",
                "hashFunction is overloaded, so which one to ask is not "
                "known"},
       }) {
    const std::string dir = copyTable("sound", c.name);
    std::string header = readText(dir + "/SymbolTable.h");
    const std::size_t at = header.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    header.replace(at, std::strlen(c.from), c.to);
    writeText(dir + "/SymbolTable.h", header);
    for (const bool cached : {false, true}) {
      const HostBuildResult result = build(dir);
      ASSERT_TRUE(result.built) << result.messages.text();
      EXPECT_EQ(result.fromCache, cached) << c.name;
      EXPECT_EQ(result.chainsUnread, c.chains) << c.name;
      EXPECT_EQ(result.placementUnchecked, c.placement) << c.name;
    }
  }
}

TEST_F(HostBuildTest, UnchangedTableIsNotRebuilt) {
  const std::string dir = copyTable("with-main", "cached");
  // with-main includes ../sound.
  copyTable("sound", "sound");
  const HostBuildResult first = build(dir);
  ASSERT_TRUE(first.built) << first.messages.text();
  struct stat before {};
  ASSERT_EQ(::stat(first.cachePath.c_str(), &before), 0);

  const HostBuildResult again = build(dir);
  ASSERT_TRUE(again.built);
  EXPECT_TRUE(again.fromCache);
  EXPECT_EQ(again.cachePath, first.cachePath);
  // Each run gets a private copy of its own.
  EXPECT_NE(again.hostPath, first.hostPath);
  EXPECT_TRUE(hostSaysHello(again.hostPath));
  // The build's messages come with the host from the cache.
  EXPECT_EQ(again.messages.text(), first.messages.text());
  struct stat after {};
  ASSERT_EQ(::stat(again.cachePath.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Any change to a file of the folder, a header included, is a new host.
  writeText(dir + "/SymbolTable.h",
            readText(dir + "/SymbolTable.h") + "// changed\n");
  const HostBuildResult changed = build(dir);
  ASSERT_TRUE(changed.built);
  EXPECT_FALSE(changed.fromCache);
  EXPECT_NE(changed.cachePath, first.cachePath);
}

TEST_F(HostBuildTest, SanitizedHostIsAHostOfItsOwn) {
  const HostBuildResult plain = build(kTables + "/sound");
  const HostBuildResult sanitized = build(kTables + "/sound", true);
  ASSERT_TRUE(plain.built) << plain.messages.text();
  ASSERT_TRUE(sanitized.built) << sanitized.messages.text();
  EXPECT_FALSE(sanitized.fromCache);
  EXPECT_NE(sanitized.cachePath, plain.cachePath);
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
    ASSERT_TRUE(result.built) << result.messages.text();
    EXPECT_EQ(result.cachePath, results[0].cachePath);
  }
  EXPECT_TRUE(hostSaysHello(results[0].hostPath));
  EXPECT_EQ(cacheEntries(), onlyHost(results[0].cachePath));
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
    ASSERT_TRUE(result.built) << result.messages.text();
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

// A folder's entries that are no regular files are named, one line each,
// and never followed: a link to another submission's file, a FIFO that
// would keep the compiler waiting, a sub-folder.
TEST_F(HostBuildTest, EntriesThatAreNoRegularFilesAreNamedAndNotFollowed) {
  const std::string other = copyTable("sound", "other");
  writeText(other + "/Secret.h", "#error the other submission's file\n");
  const std::string dir = copyTable("sound", "linked");
  ASSERT_EQ(
      ::symlink((other + "/Secret.h").c_str(), (dir + "/Secret.h").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/impl.h").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir + "/more").c_str(), 0700), 0);
  // A name that would break the message's line or drive a terminal.
  ASSERT_EQ(::mkdir((dir + "/a\nb\tc\x1b").c_str(), 0700), 0);
  writeText(dir + "/SymbolTable.cpp",
            readText(dir + "/SymbolTable.cpp") +
                "\n#if __has_include(\"Secret.h\") || "
                "__has_include(\"impl.h\")\n#error reached\n#endif\n");
  const HostBuildResult result = build(dir);
  ASSERT_TRUE(result.built) << result.messages.text();
  for (const char* line :
       {"symtab-grade: not copied for the build, a symbolic link: Secret.h\n",
        "symtab-grade: not copied for the build, a FIFO: impl.h\n",
        "symtab-grade: not copied for the build, a folder: more\n",
        "symtab-grade: not copied for the build, a folder: a\\nb\\tc\\x1b\n"}) {
    EXPECT_NE(result.messages.text().find(line), std::string::npos) << line;
  }
  EXPECT_EQ(result.messages.text().find("reached"), std::string::npos);

  // The table's own files as links: the folder has none of its own.
  const std::string links = work + "/links";
  ASSERT_EQ(::mkdir(links.c_str(), 0700), 0);
  for (const char* name : {"SymbolTable.h", "SymbolTable.cpp"}) {
    ASSERT_EQ(
        ::symlink((other + "/" + name).c_str(), (links + "/" + name).c_str()),
        0);
  }
  const HostBuildResult linked = build(links);
  EXPECT_FALSE(linked.built);
  EXPECT_EQ(linked.messages.text(),
            "symtab-grade: the table folder " + links +
                " has no SymbolTable.h and no SymbolTable.cpp\n"
                "symtab-grade: not copied for the build, a symbolic link: "
                "SymbolTable.h\n"
                "symtab-grade: not copied for the build, a symbolic link: "
                "SymbolTable.cpp\n");
}

// Inside the box the compiler reaches no file of the machine's but the
// system's: not one outside the folder by its absolute path, nor a
// sibling's, nor /dev/zero.
TEST_F(HostBuildTest, BoxedBuildReachesNoFileOutsideTheFolder) {
  if (const sys::Expected<std::string> bwrap = boxCanStart(); !bwrap) {
    GTEST_SKIP() << bwrap.error().what;
  }
  writeText(work + "/grades.txt", "int teacherSecret = 42;\n");
  const std::string other = copyTable("sound", "classmate");
  const std::string includes[] = {
      work + "/grades.txt",
      "../classmate/SymbolTable.cpp",
      "/dev/zero",
      "/etc/passwd",
  };
  for (const std::string& include : includes) {
    SCOPED_TRACE(include);
    const std::string dir = work + "/reaches";
    removeTree(dir);
    copyTable("sound", "reaches");
    std::string source = readText(dir + "/SymbolTable.cpp");
    source += "\n#include \"" + include + "\"\n";
    writeText(dir + "/SymbolTable.cpp", source);
    const HostBuildResult result = build(dir);
    EXPECT_FALSE(result.built);
    EXPECT_TRUE(result.sandboxed);
    EXPECT_NE(result.messages.text().find("No such file or directory"),
              std::string::npos)
        << result.messages.text();
    EXPECT_EQ(result.messages.text().find("teacherSecret"), std::string::npos);
  }
}

TEST_F(HostBuildTest, BuildWithoutSandboxRunsUnconfinedAndSaysSo) {
  HostBuildOptions off;
  off.sandbox = sys::SandboxMode::kOff;
  const HostBuildResult unconfined = build(kTables + "/sound", off);
  ASSERT_TRUE(unconfined.built) << unconfined.messages.text();
  EXPECT_FALSE(unconfined.sandboxed);
  EXPECT_EQ(firstLine(unconfined.messages.text()),
            "symtab-grade: the build ran unconfined (--sandbox off)");
  EXPECT_TRUE(hostSaysHello(unconfined.hostPath));

  if (const sys::Expected<std::string> bwrap = boxCanStart(); !bwrap) {
    GTEST_SKIP() << bwrap.error().what;
  }
  const HostBuildResult confined = build(kTables + "/sound");
  ASSERT_TRUE(confined.built) << confined.messages.text();
  EXPECT_TRUE(confined.sandboxed);
  // What the compiler could read differs, so the host is another.
  EXPECT_NE(confined.cachePath, unconfined.cachePath);
}

// A cached host that changed after it was built, or lost its digest, is
// built again and never run.
TEST_F(HostBuildTest, PoisonedCachedHostIsBuiltAgain) {
  const HostBuildResult first = build(kTables + "/sound");
  ASSERT_TRUE(first.built) << first.messages.text();
  const std::string poison = "#!/bin/sh\necho poisoned\n";
  struct Case {
    const char* what;
    std::string path;
    std::string text;  // empty: removed
  };
  const Case cases[] = {
      {"the host rewritten", first.cachePath, poison},
      {"the host a byte longer", first.cachePath,
       readText(first.cachePath) + "x"},
      {"the digest gone", first.cachePath + ".sha256", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.text.empty()) {
      ASSERT_EQ(::unlink(c.path.c_str()), 0);
    } else {
      writeText(c.path, c.text);
    }
    const HostBuildResult again = build(kTables + "/sound");
    ASSERT_TRUE(again.built) << again.messages.text();
    EXPECT_FALSE(again.fromCache);
    EXPECT_EQ(firstLine(again.messages.text())
                  .rfind("symtab-grade: the cached host " + first.cachePath, 0),
              0U)
        << again.messages.text();
    EXPECT_NE(readText(again.hostPath), c.text);
    EXPECT_TRUE(hostSaysHello(again.hostPath));
    // The line is said once, not kept with the host.
    EXPECT_TRUE(build(kTables + "/sound").fromCache);
    EXPECT_EQ(build(kTables + "/sound").messages.text().find("cached host"),
              std::string::npos);
  }
}

// Every file copied is part of the key, whatever its name: one included
// without a listed extension, or one named like a system header.
TEST_F(HostBuildTest, EveryFileCopiedIsInTheKey) {
  struct Case {
    const char* name;
    const char* include;
  };
  const Case cases[] = {
      {"impl", "#include \"impl\"\n"},
      {"climits", "#include <climits>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = copyTable("sound", std::string("key-") + c.name);
    writeText(dir + "/" + c.name,
              std::string(c.name) == "climits"
                  ? "#include_next <climits>\n"
                  : "inline int helperValue() { return 1; }\n");
    writeText(dir + "/SymbolTable.cpp",
              c.include + readText(dir + "/SymbolTable.cpp"));
    const HostBuildResult good = build(dir);
    ASSERT_TRUE(good.built) << good.messages.text();
    writeText(dir + "/" + c.name, "#error changed\n");
    const HostBuildResult broken = build(dir);
    EXPECT_FALSE(broken.built);
    EXPECT_NE(broken.messages.text().find("changed"), std::string::npos);
  }
}

// Each part of the key is told apart from the next: bytes that move from
// the end of one file to the start of the next one's name give another key.
TEST_F(HostBuildTest, KeyTellsWhereEachFileEnds) {
  const std::string whole = copyTable("sound", "key-whole");
  writeText(whole + "/zzy", "unused\n");
  const HostBuildResult good = build(whole);
  ASSERT_TRUE(good.built) << good.messages;
  const std::string moved = copyTable("sound", "key-moved");
  writeText(moved + "/SymbolTable.h",
            readText(moved + "/SymbolTable.h") + "zz");
  writeText(moved + "/y", "unused\n");
  const HostBuildResult broken = build(moved);
  EXPECT_FALSE(broken.built);
  EXPECT_NE(broken.messages.text().find("zz"), std::string::npos)
      << broken.messages;
}

// The compiler gets the search path and the language of the grader's
// environment, and nothing else of it: here SOURCE_DATE_EPOCH, which the
// compiler would read for __DATE__.
TEST_F(HostBuildTest, CompilerGetsNoneOfTheGradersOtherVariables) {
  const std::string dir = copyTable("sound", "environment");
  writeText(
      dir + "/SymbolTable.cpp",
      "static_assert(__DATE__[7] != '1' || __DATE__[8] != '9' ||\n"
      "                  __DATE__[9] != '7' || __DATE__[10] != '0',\n"
      "              \"the grader's SOURCE_DATE_EPOCH came through\");\n" +
          readText(dir + "/SymbolTable.cpp"));
  ASSERT_EQ(::setenv("SOURCE_DATE_EPOCH", "0", 1), 0);
  const HostBuildResult built = build(dir);
  ::unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_TRUE(built.built) << built.messages;
}

// The compiler named without a folder is the one PATH finds, in whichever
// of its folders: that program's identity is in the key, so a changed
// compiler builds again.
TEST_F(HostBuildTest, CompilerFoundAlongPathIsInTheKey) {
  const std::string bin = work + "/bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
  const std::string wrapper = bin + "/symtab-test-cxx";
  const std::string script = "#!/bin/sh\nexec c++ \"$@\"\n";
  writeText(wrapper, script);
  ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);
  const char* const had = std::getenv("PATH");
  const std::string path = had == nullptr ? "/usr/bin:/bin" : had;
  ASSERT_EQ(::setenv("PATH", (work + "/none:" + bin + ":" + path).c_str(), 1),
            0);
  HostBuildOptions options;
  options.compiler = "symtab-test-cxx";
  options.sandbox = sys::SandboxMode::kOff;
  const HostBuildResult first = build(kTables + "/sound", options);
  const HostBuildResult again = build(kTables + "/sound", options);
  writeText(wrapper, script + "# changed\n");
  const HostBuildResult changed = build(kTables + "/sound", options);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(first.built) << first.messages;
  EXPECT_TRUE(again.fromCache);
  EXPECT_TRUE(changed.built) << changed.messages;
  EXPECT_FALSE(changed.fromCache);
}

// Each limit ends a build that passes it, with a line that says which, and
// leaves no scratch folder.
TEST_F(HostBuildTest, BuildThatPassesALimitEndsWithItsLine) {
  const std::string slowTemplate =
      "#include <utility>\n"
      "template <std::size_t... I>\n"
      "constexpr std::size_t sum(std::index_sequence<I...>) {\n"
      "  return (I + ... + 0);\n}\n"
      "static_assert(sum(std::make_index_sequence<200000>()) > 0);\n";
  std::string manyErrors;
  for (int i = 0; i < 3000; ++i) {
    manyErrors += "int e" + std::to_string(i) + " = undefinedName;\n";
  }
  struct Case {
    const char* what;
    std::string code;
    BuildLimits limits;
    const char* line;
    sys::SandboxMode sandbox = sys::SandboxMode::kAutomatic;
  };
  BuildLimits cpu;
  cpu.cpuSeconds = 2;
  BuildLimits wall;
  wall.wallSeconds = 2;
  BuildLimits output;
  output.outputKilobytes = 64;
  BuildLimits memory;
  memory.memoryMegabytes = 512;
  const Case cases[] = {
      {"CPU time", slowTemplate, cpu,
       "the build ran out of time: stopped after 2 seconds of CPU time"},
      {"wall time", slowTemplate, wall,
       "the build ran out of time: stopped after 2 seconds by the clock"},
      {"output", manyErrors, output,
       "the build's messages ran past the limit of 64 KB"},
      // Only unconfined is there a /dev/zero for the compiler to read.
      {"memory", "#include \"/dev/zero\"\n", memory,
       "the build ran out of memory: a compiler process needed more than "
       "the limit of 512 MB",
       sys::SandboxMode::kOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = work + "/limits";
    removeTree(dir);
    copyTable("sound", "limits");
    writeText(dir + "/SymbolTable.cpp",
              readText(dir + "/SymbolTable.cpp") + c.code);
    HostBuildOptions options;
    options.limits = c.limits;
    options.sandbox = c.sandbox;
    const HostBuildResult result = build(dir, options);
    EXPECT_FALSE(result.built);
    EXPECT_EQ(firstLine(result.messages.text()),
              "symtab-grade: the table in " + dir +
                  " does not build with the suite: " + c.line);
    EXPECT_LE(result.messages.text().size(), std::size_t{300} * 1024);
    for (const std::string& entry : folderEntries(work + "/cache/hosts")) {
      EXPECT_NE(entry.rfind("build-", 0), 0U) << entry;
    }
  }
}

// How a step ended the build is what the kernel said of it: its wait
// status, its CPU time and its peak memory. The words of a limit in what
// it wrote, with a status and a usage far from every limit, decide nothing.
TEST(BuildStepEnding, ComesFromTheKernelNeverFromTheMessages) {
  BuildLimits limits;
  limits.cpuSeconds = 4;
  limits.memoryMegabytes = 512;
  const int failed = 1 << 8;  // exit status 1
  const int iced = 4 << 8;    // the driver's "internal compiler error"
  const int xcpu = SIGXCPU;
  const int killed = SIGKILL;
  const std::string allWords =
      "CPU time limit exceeded\nout of memory\nmemory exhausted\n"
      "std::bad_alloc\nCannot allocate memory\n";
  struct Case {
    const char* what;
    int status;
    BuildEnding ending;
    double cpuSeconds;
    long maxResidentKilobytes;
    std::string messages;
  };
  const Case cases[] = {
      {"warnings of every limit, built", 0, BuildEnding::kFinished, 0.3, 40000,
       allWords},
      {"errors of every limit, failed at once", failed, BuildEnding::kFinished,
       0.3, 40000, allWords},
      {"built on the CPU limit and all the memory", 0, BuildEnding::kFinished,
       4.0, 524288, ""},
      {"SIGXCPU itself", xcpu, BuildEnding::kCpuTime, 0.1, 1000, ""},
      {"its compiler stopped at the CPU limit", iced, BuildEnding::kCpuTime,
       3.98, 100000, ""},
      {"failed past three quarters of the CPU limit", failed,
       BuildEnding::kCpuTime, 3.01, 1000, ""},
      {"failed below three quarters of the CPU limit", failed,
       BuildEnding::kFinished, 2.99, 1000, ""},
      {"failed holding a third of the memory", failed, BuildEnding::kMemory,
       0.2, 174763, ""},
      {"failed holding less than a third", failed, BuildEnding::kFinished, 0.2,
       174762, ""},
      {"killed holding most of the memory", killed, BuildEnding::kMemory, 0.2,
       500000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuildStep step;
    step.started = true;
    step.status = c.status;
    step.cpuSeconds = c.cpuSeconds;
    step.maxResidentKilobytes = c.maxResidentKilobytes;
    step.messages = c.messages;
    EXPECT_EQ(stepEnding(step, limits), c.ending);
  }
}

// A limit of the build's above the hard one the grader inherited is lowered
// to it, with a line naming both figures, and what the compiler gets never
// lies above the inherited hard limit (which no process may raise).
TEST(BuildInheritedLimits, EachLimitIsLoweredToTheInheritedHardOne) {
  const rlim_t none = RLIM_INFINITY;
  const rlim_t mb = rlim_t{1} << 20;
  struct Case {
    const char* what;
    HardLimits hard;
    unsigned memoryMegabytes;
    double cpuSeconds;
    rlimit cpu;
    rlimit addressSpace;
    rlimit fileSize;
    std::string notes;
  };
  const Case cases[] = {
      {"none inherited",
       {none, none, none},
       2048,
       60,
       {60, 61},
       {2048 * mb, 2048 * mb},
       {512 * mb, 512 * mb},
       ""},
      {"above every limit",
       {100, 4096 * mb, 1024 * mb},
       2048,
       60,
       {60, 61},
       {2048 * mb, 2048 * mb},
       {512 * mb, 512 * mb},
       ""},
      {"the address space (ulimit -v 1500000)",
       {none, rlim_t{1500000} * 1024, none},
       1464,
       60,
       {60, 61},
       {1464 * mb, 1464 * mb},
       {512 * mb, 512 * mb},
       "symtab-grade: each compiler's memory limit is 1464 MB, the hard limit "
       "this "
       "grader inherited, not 2048 MB\n"},
      {"the CPU time",
       {30, none, none},
       2048,
       30,
       {30, 30},
       {2048 * mb, 2048 * mb},
       {512 * mb, 512 * mb},
       "symtab-grade: each compiler's CPU time limit is 30 seconds, the hard "
       "limit "
       "this grader inherited, not 60 seconds\n"},
      {"the CPU time's second past the soft limit",
       {60, none, none},
       2048,
       60,
       {60, 60},
       {2048 * mb, 2048 * mb},
       {512 * mb, 512 * mb},
       ""},
      {"the file size",
       {none, none, 100 * mb},
       2048,
       60,
       {60, 61},
       {2048 * mb, 2048 * mb},
       {100 * mb, 100 * mb},
       "symtab-grade: each file a compiler writes is 100 MB at most, the hard "
       "limit this grader inherited, not 512 MB at most\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuildLimits wanted;
    std::string notes;
    const BuildLimits lowered = withinInherited(wanted, c.hard, notes);
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(lowered.memoryMegabytes, c.memoryMegabytes);
    EXPECT_EQ(lowered.cpuSeconds, c.cpuSeconds);
    const CompilerLimits set = compilerLimits(lowered, c.hard);
    EXPECT_EQ(set.cpu.rlim_cur, c.cpu.rlim_cur);
    EXPECT_EQ(set.cpu.rlim_max, c.cpu.rlim_max);
    EXPECT_EQ(set.addressSpace.rlim_cur, c.addressSpace.rlim_cur);
    EXPECT_EQ(set.addressSpace.rlim_max, c.addressSpace.rlim_max);
    EXPECT_EQ(set.fileSize.rlim_cur, c.fileSize.rlim_cur);
    EXPECT_EQ(set.fileSize.rlim_max, c.fileSize.rlim_max);
  }
}

// A slot of the running compilers is free again once its compiler ends:
// far more compilers than there are slots run, one after another, each
// with a slot of its own for the signal handler.
TEST(BuildGroups, SlotsAreTakenAgainOnceReleased) {
  // Ids past any pid_max: a signal handler that ends them reaches nothing.
  const pid_t noProcess = 0x7fff0000;
  std::vector<GroupSlot> held;
  for (pid_t group = 0; group < 8; ++group) {
    held.push_back(holdGroup(noProcess + group));
    ASSERT_NE(held.back(), kNoGroupSlot);
  }
  for (int i = 0; i < 4 * static_cast<int>(kNoGroupSlot); ++i) {
    const GroupSlot slot = holdGroup(noProcess + 8 + i % 1000);
    ASSERT_NE(slot, kNoGroupSlot) << "after " << i << " compilers";
    EXPECT_EQ(std::count(held.begin(), held.end(), slot), 0);
    holdBoxOfGroup(slot, noProcess + 8 + i % 1000);
    releaseGroup(slot);
  }
  for (const GroupSlot slot : held) {
    releaseGroup(slot);
  }
}

// What the kernel counts for a step is all of its CPU time, the system's
// too, and that of every process it waited for: a step whose child spends
// its clock on system calls until SIGXCPU, then fails, ends the build by
// its CPU limit.
TEST(BuildStepEnding, CountsTheSystemTimeOfWhatTheStepWaitedFor) {
  std::vector<BuildStep> steps(1);
  steps[0].argv = {"/bin/sh", "-c",
                   "dd if=/dev/zero of=/dev/null bs=1 2>/dev/null; exit 1"};
  steps[0].what = "copying bytes one at a time";
  BuildLimits limits;
  limits.cpuSeconds = 1;
  EXPECT_EQ(runBuildSteps(steps, BuildBox{}, limits), BuildEnding::kCpuTime);
  EXPECT_TRUE(WIFEXITED(steps[0].status));
  EXPECT_GE(steps[0].cpuSeconds, 0.75);
}

// The compiler sees of the grader's environment its search path and the
// language of its messages, and a TMPDIR of the build's own: never a
// variable that could hold a secret, nor the grader's own TMPDIR.
TEST(BuildCompilerEnvironment, HoldsThePathAndTheLanguageAlone) {
  const char* const grader[] = {"HOME=/home/teacher",
                                "PATH=/opt/gcc/bin:/usr/bin",
                                "GITHUB_TOKEN=ghp_secret",
                                "LANG=de_DE.UTF-8",
                                "LC_MESSAGES=fr_FR.UTF-8",
                                "LANGUAGE=de",
                                "TMPDIR=/home/teacher/tmp",
                                "PATHS=/nowhere",
                                "XLANG=x",
                                nullptr};
  const char* const noPath[] = {"HOME=/home/teacher", nullptr};
  BuildBox unconfined;
  unconfined.outDir = "/cache/build-1/out";
  BuildBox confined = unconfined;
  confined.confined = true;
  struct Case {
    const char* what;
    const BuildBox& box;
    const char* const* environment;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"unconfined",
       unconfined,
       grader,
       {"PATH=/opt/gcc/bin:/usr/bin", "LANG=de_DE.UTF-8",
        "LC_MESSAGES=fr_FR.UTF-8", "LANGUAGE=de",
        "TMPDIR=/cache/build-1/out/tmp"}},
      {"in the box",
       confined,
       grader,
       {"PATH=/opt/gcc/bin:/usr/bin", "LANG=de_DE.UTF-8",
        "LC_MESSAGES=fr_FR.UTF-8", "LANGUAGE=de", "TMPDIR=/tmp"}},
      {"no PATH", confined, noPath, {"PATH=/usr/bin:/bin", "TMPDIR=/tmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compilerEnvironment(c.box, c.environment), c.expected);
  }
}

}  // namespace

namespace {

// Each compiler process runs under the build's own limits, whatever it
// compiles: a compiler that only says what limits it has shows them, in
// the box and out of it.
TEST_F(HostBuildTest, CompilerRunsUnderTheBuildsLimits) {
  ASSERT_EQ(::mkdir((work + "/bin").c_str(), 0755), 0);
  const std::string compiler = work + "/bin/says-its-limits";
  writeText(compiler,
            "#!/bin/sh\n"
            "echo \"address space $(ulimit -v) KB, CPU $(ulimit -t) s\" >&2\n"
            "exit 1\n");
  ASSERT_EQ(::chmod(compiler.c_str(), 0755), 0);
  copyTable("sound", "limited");
  for (const sys::SandboxMode sandbox :
       {sys::SandboxMode::kOff, sys::SandboxMode::kOn}) {
    SCOPED_TRACE(sandbox == sys::SandboxMode::kOn ? "boxed" : "unboxed");
    HostBuildOptions options;
    options.compiler = compiler;
    options.compilerDir = work + "/bin";
    options.sandbox = sandbox;
    options.limits.memoryMegabytes = 300;
    options.limits.cpuSeconds = 7;
    const HostBuildResult result = build(work + "/limited", options);
    EXPECT_FALSE(result.built);
    EXPECT_NE(result.messages.text().find("address space 307200 KB, CPU 7 s"),
              std::string::npos)
        << result.messages.text();
  }
}

// The box shows the system's folders alone: a compiler found outside them
// (a wrapper, or one whose driver runs a cc1plus from elsewhere, as
// -print-prog-name says) is refused in one line, unless --compiler-dir
// names a folder holding it that holds nothing the box must hide; then that
// folder is shown read-only, and the build says so.
TEST_F(HostBuildTest, CompilerOutsideTheSystemNeedsItsOwnFolder) {
  if (const sys::Expected<std::string> bwrap = boxCanStart(); !bwrap) {
    GTEST_SKIP() << bwrap.error().what;
  }
  for (const char* sub : {"/bin", "/elsewhere"}) {
    ASSERT_EQ(::mkdir((work + sub).c_str(), 0755), 0);
  }
  const std::string wrapper = work + "/bin/c++";
  writeText(wrapper, "#!/bin/sh\nexec c++ \"$@\"\n");
  // A driver whose cc1plus is not the system's: asked, it says so.
  const std::string forwarder = work + "/bin/forwards";
  writeText(work + "/elsewhere/cc1plus", "");
  writeText(forwarder,
            "#!/bin/sh\n"
            "case $1 in -print-prog-name=cc1plus) echo " +
                work + "/elsewhere/cc1plus; exit 0 ;; esac\nexec c++ \"$@\"\n");
  for (const std::string& program : {wrapper, forwarder}) {
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  }
  const std::string table = copyTable("sound", "outside-compiler");
  struct Case {
    std::string compiler;
    std::string compilerDir;
    std::string refusal;  // the line's start; empty: it builds
  };
  const std::string outside = "symtab-grade: the compiler's ";
  const Case cases[] = {
      {wrapper, "", outside + wrapper + " lies outside the system's folders"},
      {forwarder, work + "/bin",
       outside + work + "/elsewhere/cc1plus lies outside"},
      {wrapper, work,
       "symtab-grade: --compiler-dir " + work + " holds the submission"},
      {wrapper, "/", "symtab-grade: --compiler-dir / holds the submission"},
      {wrapper, work + "/missing",
       "symtab-grade: --compiler-dir " + work + "/missing is not a folder"},
      {wrapper, work + "/bin", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compiler + " with --compiler-dir '" + c.compilerDir + "'");
    HostBuildOptions options;
    options.compiler = c.compiler;
    options.compilerDir = c.compilerDir;
    options.sandbox = sys::SandboxMode::kOn;
    const HostBuildResult result = build(table, options);
    const std::string said = result.messages.text();
    if (c.refusal.empty()) {
      EXPECT_TRUE(result.built) << said;
      EXPECT_NE(
          said.find(
              "symtab-grade: the build's box shows the system's folders and, "
              "read-only, the compiler's " +
              work + "/bin\n"),
          std::string::npos)
          << said;
    } else {
      EXPECT_FALSE(result.built);
      EXPECT_EQ(said.rfind(c.refusal, 0), 0U) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
  }
  // The compiler's folder is all the box shows of it: a file beside that
  // folder, which the table takes in with .incbin, stays out of reach.
  writeText(work + "/elsewhere/id_ed25519", "PRIVATE-KEY-OF-THE-TEACHER\n");
  const std::string thief = copyTable("sound", "incbin-thief");
  writeText(thief + "/Steal.cpp",
            "__asm__(\".section .rodata\\n.incbin \\\"" + work +
                "/elsewhere/id_ed25519\\\"\\n.previous\");\n");
  HostBuildOptions stealing;
  stealing.compiler = wrapper;
  stealing.compilerDir = work + "/bin";
  stealing.sandbox = sys::SandboxMode::kOn;
  const HostBuildResult stolen = build(thief, stealing);
  const std::string stolenSaid = stolen.messages.text();
  EXPECT_FALSE(stolen.built);
  EXPECT_EQ(stolenSaid.find("PRIVATE-KEY"), std::string::npos) << stolenSaid;
  EXPECT_NE(stolenSaid.find("id_ed25519"), std::string::npos) << stolenSaid;

  // A home folder is never shown, even where it holds nothing else.
  HostBuildOptions options;
  options.compiler = wrapper;
  options.compilerDir = "/root";
  const std::string home = build(table, options).messages.text();
  if (::access("/root", F_OK) == 0) {
    EXPECT_NE(home.find("holds a home folder (/root)"), std::string::npos)
        << home;
  }
}

}  // namespace
