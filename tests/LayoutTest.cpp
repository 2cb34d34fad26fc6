// The table's layout: what symtab-layout reads from a header by its types,
// and what the grader makes of the reader's answer, which it checks rather
// than trusts.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build/Files.h"
#include "build/Layout.h"
#include "gtest/gtest.h"

namespace {

using hostbuild::Layout;
using hostbuild::parseLayout;

// One row of the parser test. The answer goes through parseLayout, and the row gives the outcome,
// the wording and the defines that must result. The rows feed LayoutAnswer alone; the program that
// writes such answers is run by the LayoutReader test further down.
struct AnswerCase {
  const char* name;
  const char* answer;
  bool read;
  // Only a fragment is matched, so the rest of the message may change without touching the rows.
  // Rows that are read leave it empty, and the test then skips it.
  const char* why;  // a part of the words, when not read
  // Compared whole and in order, so an extra define fails a row just as a missing one does.
  std::vector<std::string> defines;
};

// A complete answer is one fact to a line. The bucket line has a third word for the kind of array,
// which leaves no trace in the expected defines; neither do the next and prev lines.
const char* const kInterfaceNames =
    "hash one\nbuckets hashTable pointer\nkey key\nvalue value\nnext next\n"
    "prev prev\n";

class LayoutAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(LayoutAnswer, IsReadOrRefusedAsItShould) {
  const AnswerCase& c = GetParam();
  const Layout layout = parseLayout(c.answer);
  EXPECT_EQ(layout.read, c.read);
  if (!c.read) {
    // An empty fragment would be found in any text, so this check means something only for refused
    // rows, which each give one.
    EXPECT_NE(layout.why.find(c.why), std::string::npos) << layout.why;
  }
  // Checked for refused answers too: these must still yield the one define of kUnread, and nothing
  // gathered before the refusal.
  EXPECT_EQ(layout.defines, c.defines);
}

// What every refused row expects, whatever the reason. TwoArrays shows it: its "hash one" line is
// well formed, yet no SYMTAB_LAYOUT_ONE_HASH may come out beside this define.
const std::vector<std::string> kUnread = {"-DSYMTAB_LAYOUT_UNREAD=1"};

INSTANTIATE_TEST_SUITE_P(
    Answers, LayoutAnswer,
    testing::Values(
        AnswerCase{
            "InterfaceNames",
            kInterfaceNames,
            true,
            "",
            {"-DSYMTAB_LAYOUT_BUCKETS=hashTable", "-DSYMTAB_LAYOUT_KEY=key",
             "-DSYMTAB_LAYOUT_VALUE=value", "-DSYMTAB_LAYOUT_ONE_HASH=1"}},
        AnswerCase{"RenamedWithNoHash",
                   "hash none\nbuckets table vector\nkey name\nvalue v\n"
                   "next next\nprev prev\n",
                   true,
                   "",
                   {"-DSYMTAB_LAYOUT_BUCKETS=table", "-DSYMTAB_LAYOUT_KEY=name",
                    "-DSYMTAB_LAYOUT_VALUE=v"}},
        AnswerCase{"TwoArrays", "hash one\nunread many-arrays\n", false,
                   "more than one array", kUnread},
        AnswerCase{"Map", "unread map\n", false, "in a map", kUnread},
        AnswerCase{"UnknownReason", "unread $(reboot)\n", false,
                   "not understood", kUnread},
        // A name that would be more than a name on the compiler's line.
        AnswerCase{"NameWithAFlag",
                   "buckets hashTable -DX pointer\nkey key\nvalue value\n"
                   "next next\nprev prev\n",
                   false, "not understood", kUnread},
        AnswerCase{"NameWithAnEquals",
                   "buckets a=b pointer\nkey key\nvalue value\nnext next\n"
                   "prev prev\n",
                   false, "not understood", kUnread},
        AnswerCase{
            "NameTooLong",
            "buckets "
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            "aaaa pointer\nkey key\nvalue value\nnext next\nprev prev\n",
            false, "not understood", kUnread},
        AnswerCase{"UnknownKind",
                   "buckets b list\nkey key\nvalue value\nnext next\n"
                   "prev prev\n",
                   false, "not understood", kUnread},
        AnswerCase{"SaidTwice",
                   "buckets a pointer\nbuckets b pointer\nkey key\n"
                   "value value\nnext next\nprev prev\n",
                   false, "not understood", kUnread},
        AnswerCase{"NoValue",
                   "buckets a pointer\nkey key\nnext next\nprev prev\n", false,
                   "not understood", kUnread},
        AnswerCase{"LinksSwapped",
                   "buckets a pointer\nkey key\nvalue value\nnext prev\n"
                   "prev next\n",
                   false, "not understood", kUnread},
        AnswerCase{"Empty", "", false, "not understood", kUnread}),
    [](const testing::TestParamInfo<AnswerCase>& tested) {
      // GoogleTest makes this part of the test's name, so a row's name must be unique in its suite
      // and hold only letters, digits and underscores.
      return std::string(tested.param.name);
    });

struct HeaderCase {
  const char* name;
  // A std::string, unlike the other fields, because several rows join kNode to a table class at
  // run time.
  std::string header;
  // Must equal the whole file, line order and last newline included.
  const char* answer;  // what the reader writes
};

class LayoutReader : public testing::TestWithParam<HeaderCase> {};

// The reader's answer for `header`, run as a build runs it, on a folder of
// its own.
std::string readerAnswer(const std::string& header) {
  // mkdtemp needs the six X's at the very end and overwrites them in place, so dir holds the real
  // path afterwards.
  std::string dir = testing::TempDir() + "symtab-layout-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    // No row expects this text, so a failure here fails the test and shows its cause in the
    // mismatch.
    return "no folder";
  }
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // reader opens the header.
  std::ofstream(dir + "/SymbolTable.h") << header;
  const std::string out = dir + "/layout.txt";
  // The output path comes first, then the header, then the compiler's flags. The single quotes
  // keep a folder with a space in its path as one argument.
  const std::string command = std::string("'") + SYMTAB_LAYOUT + "' '" + out +
                              "' '" + dir + "/SymbolTable.h' -I '" + dir + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(out);
  // The extra parentheses keep this from being parsed as a function declaration. If the reader
  // wrote no file, the answer is empty.
  std::string answer((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
  // The answer is already in memory, so the folder can go whether or not the reader succeeded.
  hostbuild::removeTree(dir);
  // A reader that exits with an error or dies by a signal gets a first line that no row expects,
  // so even a correct file cannot pass. The "unread" rows thus also require exit status 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer
                                                       : "failed\n" + answer;
}

TEST_P(LayoutReader, ReadsTheMembersByTheirTypes) {
  EXPECT_EQ(readerAnswer(GetParam().header), GetParam().answer);
}

// The closing newline matters: some rows append an #include, which must start its own line.
const char* const kNode =
    "#include <string>\n"
    "struct Node { std::string key; int value; Node* next; Node* prev; };\n";

// Renamed shows types deciding: the lone std::string, name, is the key and the int, count, the
// value, though prev is declared first. Names decide only between members of one type, so after
// and before give "next-prev". The hash line counts hashFunction declarations: none, one or many.
// It precedes "unread" too, except in NoTable, where there is no class to look in.
INSTANTIATE_TEST_SUITE_P(
    Headers, LayoutReader,
    testing::Values(
        HeaderCase{"Renamed",
                   "#include <string>\n"
                   "struct Node { Node* prev; int count; std::string name;\n"
                   "  Node* next; };\n"
                   "class SymbolTable { int hashFunction(std::string k);\n"
                   "  int size; Node** table; };\n",
                   "hash one\nbuckets table pointer\nkey name\nvalue count\n"
                   "next next\nprev prev\n"},
        HeaderCase{"NestedNodeFixedArray",
                   "#include <string>\n"
                   "class SymbolTable {\n"
                   "  struct Node { std::string key; int value;\n"
                   "    Node* next; Node* prev; };\n"
                   "  Node* buckets[16]; };\n",
                   "hash none\nbuckets buckets array\nkey key\nvalue value\n"
                   "next next\nprev prev\n"},
        HeaderCase{"Vector",
                   std::string(kNode) +
                       "#include <vector>\n"
                       "class SymbolTable { static int hashFunction("
                       "std::string k, int n); std::vector<Node*> slots; };\n",
                   "hash one\nbuckets slots vector\nkey key\nvalue value\n"
                   "next next\nprev prev\n"},
        // Which text is the key: the one of the interface's name.
        HeaderCase{"TwoTextsOneNamedKey",
                   "#include <string>\n"
                   "struct Node { std::string note; std::string key; int value;"
                   "\n  Node* next; Node* prev; };\n"
                   "class SymbolTable { Node** t; };\n",
                   "hash none\nbuckets t pointer\nkey key\nvalue value\n"
                   "next next\nprev prev\n"},
        HeaderCase{"Overloaded",
                   std::string(kNode) +
                       "class SymbolTable { int hashFunction(std::string k);\n"
                       "  int hashFunction(std::string k, int n); Node** t; "
                       "};\n",
                   "hash many\nbuckets t pointer\nkey key\nvalue value\n"
                   "next next\nprev prev\n"},
        HeaderCase{
            "TwoArrays",
            std::string(kNode) + "class SymbolTable { Node** a; Node** b; };\n",
            "hash none\nunread many-arrays\n"},
        HeaderCase{"Map",
                   std::string(kNode) +
                       "#include <map>\n"
                       "class SymbolTable { std::map<int, Node*> t; };\n",
                   "hash none\nunread map\n"},
        HeaderCase{"LinksOfOtherNames",
                   "#include <string>\n"
                   "struct Node { std::string key; int value; Node* after;\n"
                   "  Node* before; };\n"
                   "class SymbolTable { Node** t; };\n",
                   "hash none\nunread next-prev\n"},
        HeaderCase{"SinglyLinked",
                   "#include <string>\n"
                   "struct Node { std::string key; int value; Node* next; };\n"
                   "class SymbolTable { Node** t; };\n",
                   "hash none\nunread node-fields\n"},
        HeaderCase{"NoTable", "struct Other {};\n", "unread no-class\n"}),
    [](const testing::TestParamInfo<HeaderCase>& tested) {
      return std::string(tested.param.name);
    });

}  // namespace
