// Class mode's parts, each alone: the CSV's fields, the names of the results'
// folders, the reading of each submission's JSON, how a submission's grader
// runs and fails, and the flags that reach it.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "GradeFlags.h"
#include "class/ChildGrader.h"
#include "class/GradeJsonReader.h"
#include "class/Gradebook.h"
#include "class/NameOrder.h"
#include "class/Names.h"
#include "class/Summary.h"
#include "gtest/gtest.h"

namespace {

using Json = nlohmann::json;

// One input and the exact text it should give. The tests of CSV fields, endings, cells and names
// share it, and so does the test of JSON errors, where `expected` holds the words of the refusal.
struct TextCase {
  std::string given;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. Dumping as JSON shows control characters as escapes, and the `replace` handler matters
// because the default one throws on bytes that are not UTF-8. Only `given` is printed, as a failed
// EXPECT_EQ already shows the expected text.
void PrintTo(const TextCase& c, std::ostream* out) {
  *out << Json(c.given).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A comma, a double quote, a CR or an LF each forces quotes around the field, and a quote inside
// it is doubled, so a lone quote becomes four. Semicolons and single quotes force nothing, and an
// empty field stays empty.
TEST(ClassCsv, FieldIsQuotedWhenItMustBe) {
  const std::vector<TextCase> cases = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {",", "\",\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"semi;colon 'quote'", "semi;colon 'quote'"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(csvField(c.given), c.expected);
  }
  // Each field is quoted on its own merits and the record ends with CRLF. The empty last field
  // still counts: it shows as the comma before the line's end.
  EXPECT_EQ(csvRecord({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}

// A whole CSV text and the fields of each record read from it. No records, `{}`, is a different
// result from one record with one empty field, `{{""}}`.
struct CsvCase {
  std::string text;
  std::vector<std::vector<std::string>> records;
};

// The reader takes more than the writer makes: LF alone ends a record, the last record may lack
// its line end, and a leading byte order mark is dropped. Empty text gives no record, while a
// quoted empty field on a line gives one record of one field.
TEST(ClassCsv, ReadsWhatItWritesAndRfc4180) {
  const std::vector<CsvCase> cases = {
      {"", {}},
      {"a,b\r\n", {{"a", "b"}}},
      {"a,b", {{"a", "b"}}},
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"\xEF\xBB\xBFname\r\n", {{"name"}}},
      {",,\r\n", {{"", "", ""}}},
      {"\"a,b\",\"say \"\"hi\"\"\"\r\n", {{"a,b", "say \"hi\""}}},
      {"\"two\r\nlines\",x\r\n", {{"two\r\nlines", "x"}}},
      {"\"\"\r\n", {{""}}},
      {"\xC3\x89mile,z\r\n", {{"\xC3\x89mile", "z"}}},
  };
  for (const CsvCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const auto records = readCsv(c.text);
    // An ASSERT, because the next line dereferences the result, which holds no records when the
    // text was refused.
    ASSERT_TRUE(records) << records.error().what;
    EXPECT_EQ(*records, c.records);
  }
  // What the writer makes, read back the same.
  const std::vector<std::string> fields = {"a,b", "\"", "x\r\ny", "", "'=1"};
  // The second record shows that the CRLF inside the quoted third field does not end the first
  // one. The apostrophe of `'=1` comes back too: reading does not undo the guard that cellText
  // puts before a formula.
  const auto back = readCsv(csvRecord(fields) + csvRecord({"z"}));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<std::vector<std::string>>{fields, {"z"}}));
}

// In turn: a quote never closed, a quote inside a bare field, text after a closing quote, an
// unclosed quote in a later field, and a CR with no LF after it. Each is refused outright; no
// record is returned in part.
TEST(ClassCsv, RefusesAQuoteOutOfPlace) {
  for (const char* text :
       {"\"open\r\n", "a\"b\r\n", "\"a\"b,c\r\n", "x,\"y\r\n", "a\rb\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    const auto records = readCsv(text);
    ASSERT_FALSE(records);
    // Each text goes wrong in its first record, so this also fixes that records are counted from
    // 1.
    EXPECT_NE(records.error().what.find("record 1"), std::string::npos);
  }
}

TEST(ClassGradebook, EarlierRowsTakeTodaysColumns) {
  // The expected row is built from the current header, so a new column needs no change here: it is
  // expected to be empty, like the others the old text lacks.
  const std::vector<std::string> header = gradebookHeader();
  // The two constants are used as indexes into a row, so they must move whenever the header's
  // order does. Stopping here gives a clearer failure than mismatched cells below.
  ASSERT_EQ(header[kNameColumn], "name");
  ASSERT_EQ(header[kFilesColumn], "files");
  // An earlier gradebook with its columns in another order, one of today's
  // missing and one no longer made.
  const std::string text = std::string(kByteOrderMark) +
                           csvRecord({"gone", "files", "name", "score"}) +
                           csvRecord({"x", "alice/", "alice", "90"});
  // Cells are matched by the header's words, not by position. Here `files` moves from the old
  // text's second column to its place in today's header, and the `x` under `gone` is dropped.
  const auto rows = earlierRows(text);
  ASSERT_TRUE(rows) << rows.error().what;
  ASSERT_EQ(rows->size(), 1U);
  const std::vector<std::string>& row = rows->front();
  ASSERT_EQ(row.size(), header.size());
  // The row has today's width, with an empty cell for each column the old text did not have, so it
  // can stand beside new rows.
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string expected = header[i] == "files"   ? "alice/"
                                 : header[i] == "name"  ? "alice"
                                 : header[i] == "score" ? "90"
                                                        : "";
    EXPECT_EQ(row[i], expected) << header[i];
  }
  // Here the `files` column is missing, and an earlier gradebook without it is refused rather than
  // read with that cell empty.
  EXPECT_FALSE(
      earlierRows(csvRecord({"name", "score"}) + csvRecord({"a", "1"})));
  // This text has no `name` column, and its only row is also one field shorter than its header.
  EXPECT_FALSE(earlierRows(csvRecord({"files", "score"}) + csvRecord({"a/"})));
  // A fault in the CSV itself, here a quote never closed, comes out as an error as well.
  EXPECT_FALSE(earlierRows("files\r\n\"a/\r\n"));
  // Empty text is no error, though it has no header either: it stands for a gradebook without
  // rows.
  const auto empty = earlierRows("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ClassGradebook, RowsSortAsPeoplesNames) {
  // The code points' order would put each of the accented, the apostrophe's
  // and the lower-case after "Zo\u00eb".
  std::vector<std::vector<std::string>> rows = {{"Zo\xC3\xAB"},
                                                {"\xC3\x89mile"},
                                                {"emma"},
                                                {"'Ois\xC3\xADn"},
                                                {"\xC3\x81"
                                                 "d\xC3\xA1m"},
                                                {"Adam"},
                                                {"zed"},
                                                {"Emil"}};
  // Sorts in place by the cell at index 0. The base letters decide first, whatever their case or
  // accent: Émile comes before emma since `i` precedes `m`, and zed before Zoë. Only where the
  // letters are the same does the accent count, which puts Adam before Ádám.
  sortByName(rows, 0);
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"'Ois\xC3\xADn"},
                                                         {"Adam"},
                                                         {"\xC3\x81"
                                                          "d\xC3\xA1m"},
                                                         {"Emil"},
                                                         {"\xC3\x89mile"},
                                                         {"emma"},
                                                         {"zed"},
                                                         {"Zo\xC3\xAB"}}));
  // The gradebook's text: the mark, the header, the rows in that order.
  const std::string text = gradebookText({{"b"}, {"a"}});
  // Searching backwards from position 0 can match only at the start, so this is a test of the
  // prefix; what follows the rows is left open. The rows are given as b, a and expected as a, b,
  // so gradebookText does the sorting itself, and rows of one cell are not padded.
  EXPECT_EQ(text.rfind(std::string(kByteOrderMark) +
                           csvRecord(gradebookHeader()) + "a\r\nb\r\n",
                       0),
            0U);
}

// Five names are written out and the rest are only counted: six names give "and 1 more", eight
// give "and 3 more". A newline in a name is written as a backslash and an `n`, so the text stays
// on one line.
TEST(ClassSummary, NamesTheFirstFiveThenHowManyMore) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a, b"},
      {{"a", "b", "c", "d", "e"}, "a, b, c, d, e"},
      {{"a", "b", "c", "d", "e", "f"}, "a, b, c, d, e and 1 more"},
      {{"a", "b", "c", "d", "e", "f", "g", "h"}, "a, b, c, d, e and 3 more"},
      {{"new\nline"}, "new\\nline"}};
  for (const auto& [names, text] : cases) {
    SCOPED_TRACE(testing::PrintToString(names));
    EXPECT_EQ(namesText(names), text);
  }
}

// The kind drops the time after a colon, the call after " in " and the exception's own words. Two
// crashes by the same signal in different methods therefore come to the same text. An ending with
// no such detail is its own kind.
TEST(ClassSummary, AnEndingsKindLeavesOutItsDetails) {
  const std::vector<TextCase> cases = {
      {"ran out of time: stopped after 2 seconds", "ran out of time"},
      {"ended by signal SIGSEGV (Segmentation fault) in deleteKey(\"a\")",
       "ended by signal SIGSEGV (Segmentation fault)"},
      {"ended by an exception in insertKeyVal(\"a\", 1): std::bad_alloc",
       "ended by an exception"},
      {"wrote more than 1 MiB to standard output in printMe()",
       "wrote more than 1 MiB to standard output"},
      {"ended without a word", "ended without a word"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    // The signal's description in parentheses belongs to the kind, so the cut cannot simply be
    // made at the first punctuation mark.
    EXPECT_EQ(endingKind(c.given), c.expected);
  }
}

// Only the first character matters: `=`, `+`, `-`, `@`, a tab or a CR gets an apostrophe before
// it, while `a=b` and `x-1` are left alone. A plain negative number is guarded too, so `-1`
// becomes `'-1`.
TEST(ClassCsv, CellNeverReadsAsAFormula) {
  const std::vector<TextCase> cases = {
      {"=1+2", "'=1+2"}, {"+1", "'+1"},
      {"-1", "'-1"},     {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},   {"\rx", "'\rx"},
      {"a=b", "a=b"},    {"", ""},
      {"x-1", "x-1"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(cellText(c.given), c.expected);
  }
}

// Joins `n` copies of `text`. The sizes that follow count bytes, not characters: 150 copies of the
// two-byte é are 300 bytes.
std::string times(const std::string& text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += text;
  }
  return out;
}

// Refused characters are replaced by `_`, one for one, and a leading `.`, `-`, `=`, `+` or `@` is
// too. The cut is at 200 bytes but never inside a character: `a` and 99 two-byte characters make
// 199, and one more would reach 201. Three-byte characters stop at 66, or 198 bytes, while fifty
// four-byte ones fill the 200 exactly.
TEST(ClassNames, SafeNameHidesNothingAndCutsWholeCharacters) {
  const std::vector<TextCase> cases = {
      {"alice", "alice"},
      {"a/b", "a_b"},
      {"new\nline", "new_line"},
      {"del\x7f", "del_"},
      {"tab\there", "tab_here"},
      {".hidden", "_hidden"},
      {"-rf", "_rf"},
      {"=1+2", "_1+2"},
      {"+x", "_x"},
      {"@x", "_x"},
      {"a.b-c=d", "a.b-c=d"},
      {times("x", 250), times("x", 200)},
      {times("x", 200), times("x", 200)},
      {times("x", 201), times("x", 200)},
      // Two-byte characters from byte 1: byte 200 is inside one.
      {"a" + times("\xC3\xA9", 150), "a" + times("\xC3\xA9", 99)},
      {times("\xE2\x82\xAC", 70), times("\xE2\x82\xAC", 66)},
      {times("\xF0\x9F\x98\x80", 60), times("\xF0\x9F\x98\x80", 50)},
      // What some common file system refuses.
      {"say \"hi\"", "say _hi_"},
      {"a<b>c", "a_b_c"},
      {"c:d", "c_d"},
      {"p|q?r*", "p_q_r_"},
      {"back\\slash", "back_slash"},
      {"ends.", "ends_"},
      {"ends ", "ends_"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"Com1", "_Com1"},
      {"lpt9.tar.gz", "_lpt9.tar.gz"},
      {"aux .x", "_aux .x"},
      {"COM0", "COM0"},
      {"console", "console"},
      {"con" + times("x", 250), "con" + times("x", 197)},
  };
  // Device names such as CON are compared without regard to case and only up to the first dot,
  // ignoring a space before it, so `aux .x` gets a `_` in front. The long `con` case is no device
  // name and is only cut: 3 bytes and 197 more.
  for (const TextCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    EXPECT_EQ(safeName(c.given), c.expected);
    // The limit must hold for the result, also after a `_` has been put in front. `size()` counts
    // bytes, the unit the limit is in.
    EXPECT_LE(safeName(c.given).size(), kNameLimit);
  }
}

// `names[i]` is the name expected for `folders[i]`. The order of the folders matters, since an
// earlier one takes its name first.
struct NamesCase {
  std::vector<std::string> folders;
  std::vector<std::string> names;
};

// The expected name for `.` and `..` depends on where the test runs, so it is worked out here:
// canonical() gives the absolute path, whose last part is the folder's real name.
std::string cwdName(const char* relative) {
  return std::filesystem::canonical(relative).filename().string();
}

// A name is made safe first and then compared with those taken, ignoring case, so `a:b` clashes
// with `a_b`. A clash tries -2, -3 and so on. The second of two alices takes `alice-2`, so a
// folder really called that becomes `alice-2-2`. The gradebook's and the page's names count as
// taken from the start, which is why `Index.HTML` after `index.html` ends in -3.
TEST(ClassNames, SubmissionNamesAreUniqueAndNeverTheGradebookOrThePage) {
  const std::vector<NamesCase> cases = {
      {{"a/alice", "b/alice", "c/alice"}, {"alice", "alice-2", "alice-3"}},
      {{"hw", "hw-2", "other/hw"}, {"hw", "hw-2", "hw-3"}},
      {{"a/alice", "b/alice", "alice-2"}, {"alice", "alice-2", "alice-2-2"}},
      {{"gradebook.csv"}, {"gradebook.csv-2"}},
      {{"GradeBook.CSV"}, {"GradeBook.CSV-2"}},
      {{"index.html", "Index.HTML"}, {"index.html-2", "Index.HTML-3"}},
      // One folder where case is ignored, or where ':' is refused.
      {{"alice", "Alice", "ALICE"}, {"alice", "Alice-2", "ALICE-3"}},
      {{"\xC3\x89mile", "\xC3\xA9mile"}, {"\xC3\x89mile", "\xC3\xA9mile-2"}},
      {{"a_b", "a:b", "a?b"}, {"a_b", "a_b-2", "a_b-3"}},
      {{"con", "CON"}, {"_con", "_CON-2"}},
      {{"dir/", "dir//"}, {"dir", "dir-2"}},
      {{"/"}, {"submission"}},
      {{"nowhere/../real"}, {"real"}},
      {{"x/-y", "x/.z"}, {"_y", "_z"}},
      {{"."}, {cwdName(".")}},
      {{".."}, {cwdName("..")}},
  };
  for (const NamesCase& c : cases) {
    // A path is reduced by its text where it can be: `nowhere/../real` gives `real` although no
    // such folder need exist. The root has no last part to use, so it falls back to `submission`.
    SCOPED_TRACE(testing::PrintToString(c.folders));
    EXPECT_EQ(submissionNames(c.folders), c.names);
  }
}

// A document as the grader writes it: 15 tests, the grading object.
Json gradeDocument() {
  // Only test 3 fails, with no points and an ending; the other fourteen pass with 5 each. The
  // tests below count on that when they look at index 2.
  Json tests = Json::array();
  for (int i = 1; i <= 15; ++i) {
    tests.push_back(
        {{"name", "#" + std::to_string(i)},
         {"score", i == 3 ? 0 : 5},
         {"max_score", 5},
         {"status", i == 3 ? "failed" : "passed"},
         {"extra_data", {{"ending", i == 3 ? "ran out of time" : ""}}}});
  }
  // The numbers differ from field to field, such as 77 for the score and 70 for the strict one, so
  // that a reader that mixed two fields up would be caught. The null under `tests_sandboxed` is
  // deliberate: it must be read as no answer, not as false.
  return {{"score", 77},
          {"output", "x"},
          {"extra_data",
           {{"build", "built"}, {"strict_score", 70}, {"findings", 2}}},
          {"tests", tests},
          {"grading",
           {{"build_sandboxed", true},
            {"tests_sandboxed", nullptr},
            {"cpu_seconds", 1.5},
            {"memory_errors", 3},
            {"leaks", 4}}}};
}

TEST(ClassJson, ReadsEveryFieldTheGradebookUses) {
  // Indented text here; the table of changes below reads the compact form, so both layouts are
  // covered.
  const sys::Expected<GradedSubmission> parsed =
      readGradeJson(gradeDocument().dump(2));
  ASSERT_TRUE(parsed) << parsed.error().what;
  const GradedSubmission& read = *parsed;
  EXPECT_EQ(read.score, 77);
  EXPECT_EQ(read.strictScore, 70);
  EXPECT_EQ(read.findings, 2);
  EXPECT_EQ(read.build, "built");
  ASSERT_EQ(read.tests.size(), 15U);
  EXPECT_EQ(read.tests[0].name, "#1");
  EXPECT_EQ(read.tests[0].score, 5);
  EXPECT_EQ(read.tests[0].maxScore, 5);
  EXPECT_TRUE(read.tests[0].passed);
  // Indexes start at 0, so this is test #3, the one gradeDocument makes fail.
  EXPECT_FALSE(read.tests[2].passed);
  EXPECT_EQ(read.tests[2].score, 0);
  EXPECT_EQ(read.tests[2].ending.text(), "ran out of time");
  EXPECT_TRUE(read.hasGrading);
  // Compared as optionals, so that true, false and no answer are three different results. A plain
  // truth test could not tell the null below from false.
  EXPECT_EQ(read.buildSandboxed, std::optional<bool>(true));
  EXPECT_EQ(read.testsSandboxed, std::nullopt);
  EXPECT_DOUBLE_EQ(read.cpuSeconds, 1.5);
  EXPECT_EQ(read.memoryErrors, 3);
  EXPECT_EQ(read.leaks, 4);
}

// One edit to a sound document and what should come of it: either the exact words of a refusal or
// a document that is read and passes `check`.
struct JsonCase {
  const char* name;
  // Works in place on a fresh copy of gradeDocument(), so an edit need not be undone.
  std::function<void(Json&)> change;
  // Empty: read, and `check` holds.
  std::string error;
  // Left empty for the refusals, where there is nothing read to look at; the loop tests for that
  // before it calls it.
  std::function<bool(const GradedSubmission&)> check;
};

// One wording for each fault in the document's frame: a root that is no object, a required field
// missing or of the wrong type, or a number of tests other than 15. It is compared whole, so a
// change of wording in the reader must be made here too.
const char kNotGradebook[] =
    "not a gradebook document: it needs score, extra_data (build, "
    "strict_score) and 15 tests";
// Used when there are 15 tests but one of them is malformed, be it a missing field, a field of the
// wrong type or an entry that is no object.
const char kBadTest[] =
    "not a gradebook document: a test without name, score, max_score or "
    "status";

// Fields that the grade rests on are refused when missing or malformed; most others fall back to a
// default. A fractional score is rounded, not cut: 76.6 reads as 77. A negative one is kept, and
// one of two million is refused.
TEST(ClassJson, EachChangeIsReadOrRefusedAsItShould) {
  const std::vector<JsonCase> cases = {
      {"no score", [](Json& d) { d.erase("score"); }, kNotGradebook, {}},
      {"score a string", [](Json& d) { d["score"] = "77"; }, kNotGradebook, {}},
      {"score past a million",
       [](Json& d) { d["score"] = 2e6; },
       kNotGradebook,
       {}},
      {"score a fraction", [](Json& d) { d["score"] = 76.6; }, "",
       [](const GradedSubmission& g) { return g.score == 77; }},
      {"score negative", [](Json& d) { d["score"] = -3; }, "",
       [](const GradedSubmission& g) { return g.score == -3; }},
      {"no extra_data",
       [](Json& d) { d.erase("extra_data"); },
       kNotGradebook,
       {}},
      {"no build",
       [](Json& d) { d["extra_data"].erase("build"); },
       kNotGradebook,
       {}},
      {"build a number",
       [](Json& d) { d["extra_data"]["build"] = 1; },
       kNotGradebook,
       {}},
      {"no strict score",
       [](Json& d) { d["extra_data"].erase("strict_score"); },
       kNotGradebook,
       {}},
      {"14 tests", [](Json& d) { d["tests"].erase(14); }, kNotGradebook, {}},
      {"16 tests",
       [](Json& d) { d["tests"].push_back(d["tests"][0]); },
       kNotGradebook,
       {}},
      {"tests an object",
       [](Json& d) { d["tests"] = Json::object(); },
       kNotGradebook,
       {}},
      {"the root an array",
       [](Json& d) { d = Json::array({d}); },
       kNotGradebook,
       {}},
      {"a test without a name",
       [](Json& d) { d["tests"][4].erase("name"); },
       kBadTest,
       {}},
      {"a test without max_score",
       [](Json& d) { d["tests"][14].erase("max_score"); },
       kBadTest,
       {}},
      {"a test's status a bool",
       [](Json& d) { d["tests"][0]["status"] = true; },
       kBadTest,
       {}},
      {"a test a number", [](Json& d) { d["tests"][7] = 7; }, kBadTest, {}},
      {"a test's score a string",
       [](Json& d) { d["tests"][3]["score"] = "5"; },
       kBadTest,
       {}},
      {"leaks a string, memory errors past a million",
       [](Json& d) {
         // Two bad fields in one optional object: one of the wrong type, one out of range. Neither
         // makes the document unreadable.
         d["grading"]["leaks"] = "4";
         d["grading"]["memory_errors"] = 2e6;
       },
       "",
       [](const GradedSubmission& g) {
         // Each bad count falls back to 0 on its own, and the good `cpu_seconds` beside them is
         // still read.
         return g.hasGrading && g.leaks == 0 && g.memoryErrors == 0 &&
                g.cpuSeconds > 0;
       }},
      {"findings a list",
       [](Json& d) {
         // Three plain strings in braces make a JSON array, not an object. Findings given as a
         // list are counted, so this reads as 3; a string in the same place is refused in the next
         // case.
         d["extra_data"]["findings"] = {"a", "b", "c"};
       },
       "", [](const GradedSubmission& g) { return g.findings == 3; }},
      {"findings a string",
       [](Json& d) { d["extra_data"]["findings"] = "2"; },
       "not a gradebook document: findings is no number",
       {}},
      {"no findings", [](Json& d) { d["extra_data"].erase("findings"); }, "",
       [](const GradedSubmission& g) { return g.findings == 0; }},
      {"no grading", [](Json& d) { d.erase("grading"); }, "",
       [](const GradedSubmission& g) {
         // Without the object, the sandbox answer is absent rather than false and the counts are
         // 0. `hasGrading` is what tells this from a grader that measured nothing wrong.
         return !g.hasGrading && !g.buildSandboxed && g.memoryErrors == 0;
       }},
      {"grading a string", [](Json& d) { d["grading"] = "x"; }, "",
       [](const GradedSubmission& g) { return !g.hasGrading; }},
      {"tests sandboxed false",
       [](Json& d) { d["grading"]["tests_sandboxed"] = false; }, "",
       [](const GradedSubmission& g) {
         // An absent answer would not compare equal to this, so the test shows that a false in the
         // JSON is kept as one.
         return g.testsSandboxed == std::optional<bool>(false);
       }},
      {"tasks counted by the kernel",
       [](Json& d) { d["grading"]["tasks_counted_by"] = "kernel"; }, "",
       [](const GradedSubmission& g) { return g.tasksCountedBy == "kernel"; }},
      // A word the grader never writes reaches no cell of the gradebook.
      {"tasks counted by another",
       [](Json& d) { d["grading"]["tasks_counted_by"] = "=1+1"; }, "",
       [](const GradedSubmission& g) { return g.tasksCountedBy.empty(); }},
      {"tasks counted by a number",
       [](Json& d) { d["grading"]["tasks_counted_by"] = 1; }, "",
       [](const GradedSubmission& g) { return g.tasksCountedBy.empty(); }},
      {"build tasks counted by the grader",
       [](Json& d) { d["grading"]["build_tasks_counted_by"] = "grader"; }, "",
       [](const GradedSubmission& g) {
         // The build and the tests each have their own list of accepted words: `grader` is
         // accepted here, while `launcher` in the same field reads as empty.
         return g.buildTasksCountedBy == "grader";
       }},
      // The tests' words are not the build's.
      {"build tasks counted by the launcher",
       [](Json& d) { d["grading"]["build_tasks_counted_by"] = "launcher"; }, "",
       [](const GradedSubmission& g) { return g.buildTasksCountedBy.empty(); }},
      {"no ending",
       [](Json& d) { d["tests"][2]["extra_data"].erase("ending"); }, "",
       [](const GradedSubmission& g) {
         // Whether a test passed comes from its status alone, so a missing ending does not turn a
         // failed test into a passed one.
         return g.tests[2].ending.empty() && !g.tests[2].passed;
       }},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so one case's edit cannot reach the next.
    Json document = gradeDocument();
    c.change(document);
    const sys::Expected<GradedSubmission> read = readGradeJson(document.dump());
    // One comparison covers both outcomes. A document that was read counts as the empty string, so
    // an unexpected refusal fails here and shows its words.
    EXPECT_EQ(read ? std::string() : read.error().what, c.error);
    // `*read` holds nothing after a refusal, so the check runs only when there is a value and a
    // function to call.
    if (read && c.check) {
      EXPECT_TRUE(c.check(*read));
    }
  }
}

// A byte that starts no UTF-8 sequence reads as U+FFFD, as the grader
// writes one; a whole sequence stays itself.
TEST(ClassJson, BadUtf8ReadsAsTheReplacementCharacter) {
  // The bad bytes go into the text after the dump, because dump() would throw on a string that is
  // not UTF-8.
  std::string text = gradeDocument().dump();
  const std::string name = "\"#1\"";
  // The closing quote in the pattern keeps "#1" from matching the start of "#10". The new name
  // holds a byte that can start nothing, a whole é, and the first two bytes of a three-byte
  // character that is cut off by the quote.
  text.replace(text.find(name), name.size(), "\"a\xff\xC3\xA9\xE2\x82\"");
  const sys::Expected<GradedSubmission> read = readGradeJson(text);
  ASSERT_TRUE(read) << read.error().what;
  // The lone byte gives one replacement character and the cut sequence gives two, one for each of
  // its bytes, with the é untouched between them.
  EXPECT_EQ(read->tests[0].name,
            "a\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Lines and columns count from 1, and a bad number is reported where it begins, as with `1e999` in
// column 2. Nine nested arrays still parse and fail only as no gradebook, while the tenth bracket
// is refused where it opens. In the case with brackets in a string, the string ends in column 13
// and the tenth real bracket is in column 24.
TEST(ClassJson, TextThatIsNoJsonSaysWhere) {
  const std::vector<TextCase> cases = {
      {"", "not valid JSON at line 1, column 1: the text ends there"},
      {"{} x", "not valid JSON at line 1, column 4"},
      {"{\"a\":\n 01}", "not valid JSON at line 2, column 2"},
      {"[1e999]", "not valid JSON at line 1, column 2"},
      {std::string(9, '[') + std::string(9, ']'), kNotGradebook},
      {std::string(10, '[') + std::string(10, ']'),
       "not valid JSON at line 1, column 10: nested deeper than 8"},
      // A bracket in a string opens nothing.
      {"[\"[[[[[[[[[[\", " + std::string(9, '[') + std::string(10, ']'),
       "not valid JSON at line 1, column 24: nested deeper than 8"},
      {"{\"a\": 1,}", "not valid JSON at line 1, column 9"},
      {"[\"a\\\"b\" \"c\\\\\" x]", "not valid JSON at line 1, column 9"},
      {"{\"a\" 1}", "not valid JSON at line 1, column 6"},
  };
  // The escapes are tested by position as well: in the case with `a\"b` the escaped quote does not
  // end the first string, so the fault is the second string, which starts in column 9 with no
  // comma before it.
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.given);
    const sys::Expected<GradedSubmission> read = readGradeJson(c.given);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().what, c.expected);
  }
}

// Command-line words without the program's name, which the loop puts in front, and a test of the
// options they should give.
struct FlagsCase {
  std::vector<std::string> words;
  std::function<bool(const GradeOptions&)> check;
};

// Each way a submission's grader can fail to grade it is an Error saying
// which; only a grader that ran and ended with status 0 graded it. Its
// standard input is /dev/null and its output the report.
TEST(ClassChildGrader, SaysWhyASubmissionIsNotGraded) {
  // An array and not a pointer to a literal, because mkdtemp writes the folder's real name over
  // the X's.
  char pattern[] = "/tmp/symtab-child-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string report = dir + "/report.txt";
  // The command to run as the grader, where its output should go and how the error should begin.
  struct Case {
    std::vector<std::string> argv;
    std::string reportPath;
    std::string error;  // the start of its words; empty when graded
  };
  // The last one graded, so that the report is its own.
  const std::vector<Case> cases = {
      {{"/bin/sh", "-c", "exit 3"},
       report,
       "the grader ended with exit status 3 (see flip/stderr.txt)"},
      {{"/bin/sh", "-c", "kill -KILL $$"},
       report,
       "the grader ended with signal SIGKILL (see flip/stderr.txt)"},
      {{dir + "/no-grader"},
       report,
       "cannot run the grader: No such file or directory"},
      {{"/bin/true"},
       dir + "/missing/report.txt",
       "cannot write " + dir + "/missing/report.txt: No such file"},
      {{"/bin/sh", "-c", "echo said; read line || echo no input"}, report, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    // The third argument is where the grader's error output goes. The fourth is only named in the
    // message: the test makes no such file.
    const sys::Status graded =
        runChildGrader(c.argv, c.reportPath, STDERR_FILENO, "flip/stderr.txt");
    const std::string said = graded ? std::string() : graded.error().what;
    // Only the start is compared, as more of the system's words may follow. For an empty `error`
    // this compares two empty strings and so shows nothing; the next line is what tells a graded
    // case from a failed one.
    EXPECT_EQ(said.substr(0, c.error.size()), c.error);
    EXPECT_EQ(said.empty(), c.error.empty()) << said;
  }
  std::ifstream written(report);
  const std::string text((std::istreambuf_iterator<char>(written)),
                         std::istreambuf_iterator<char>());
  // The second line proves the input: `read` meets the end of the file at once and fails, so the
  // shell runs the echo after `||`. With input from a terminal it would wait instead.
  EXPECT_EQ(text, "said\nno input\n");
  // The checks in the loop are EXPECTs, which go on after a failure, so the folder is removed then
  // too.
  std::filesystem::remove_all(dir);
}

// A value may follow its flag as the next word or after `=`. The last case expects no cache size,
// which holds only while SYMTAB_CACHE_SIZE is unset, since parseFlags turns to it when the flag is
// missing.
TEST(GradeFlags, EachFlagSetsItsOption) {
  const std::vector<FlagsCase> cases = {
      {{"--time-limit", "5"}, [](auto& o) { return o.timeLimitSeconds == 5; }},
      {{"--time-limit=5"}, [](auto& o) { return o.timeLimitSeconds == 5; }},
      {{"--wall-limit=7.5"}, [](auto& o) { return o.wallLimitSeconds == 7.5; }},
      {{"--submission-limit", "9"},
       [](auto& o) { return o.submissionLimitSeconds == 9; }},
      {{"--memory-limit", "16"},
       [](auto& o) { return o.memoryLimitMegabytes == 16; }},
      {{"--disk-limit=1048576"},
       [](auto& o) { return o.diskLimitMegabytes == 1048576; }},
      {{"--build-time-limit", "3"},
       [](auto& o) { return o.buildLimits.cpuSeconds == 3; }},
      {{"--build-wall-limit", "4"},
       [](auto& o) { return o.buildLimits.wallSeconds == 4; }},
      {{"--build-memory-limit", "100"},
       [](auto& o) { return o.buildLimits.memoryMegabytes == 100; }},
      {{"--build-output-limit", "1"},
       [](auto& o) { return o.buildLimits.outputKilobytes == 1; }},
      {{"--build-share", "a", "--build-share=b"},
       [](auto& o) {
         // This flag gathers its values in the order given, unlike `--time-limit`, where the last
         // one given wins.
         return o.buildShares == std::vector<std::string>{"a", "b"};
       }},
      {{"--sandbox", "off"},
       [](auto& o) { return o.sandbox == sys::SandboxMode::kOff; }},
      {{"--sandbox=on"},
       [](auto& o) { return o.sandbox == sys::SandboxMode::kOn; }},
      {{"--strict", "--sanitize"},
       [](auto& o) { return o.strict && o.sanitize && !o.lenient; }},
      {{"--lenient", "--no-sanitize"},
       [](auto& o) { return o.lenient && o.noSanitize; }},
      {{"--json", "r.json"}, [](auto& o) { return o.jsonFile == "r.json"; }},
      {{"--in-process"}, [](auto& o) { return o.inProcess; }},
      {{"--new-table", "n"}, [](auto& o) { return o.newTable == "n"; }},
      {{"--page", "p", "--out", "s"},
       [](auto& o) { return o.page == "p" && o.group.outDir == "s"; }},
      {{"-h"}, [](auto& o) { return o.help; }},
      {{"--help"}, [](auto& o) { return o.help; }},
      {{"--version"}, [](auto& o) { return o.version; }},
      {{"--host", "h", "--build-sandboxed", "yes"},
       [](auto& o) { return o.hostPath == "h" && o.buildSandboxed == true; }},
      {{"--build-sandboxed", "no"},
       [](auto& o) { return o.buildSandboxed == false; }},
      {{"--out", "r", "--jobs=3", "a", "--strict", "b"},
       [](auto& o) {
         // Flags and folders may be mixed: `--strict` between the two folders is still taken as a
         // flag.
         return o.group.outDir == "r" && o.group.jobs == 3 &&
                o.group.folders == std::vector<std::string>{"a", "b"};
       }},
      {{"--out", "r", "--", "--strict", "-"},
       [](auto& o) {
         // After `--` each word is a folder, even one that looks like a flag, so `strict` must
         // stay off.
         return !o.strict &&
                o.group.folders == std::vector<std::string>{"--strict", "-"};
       }},
      // Each bound is in its range.
      {{"--time-limit=86400", "--wall-limit=0.001"},
       [](auto& o) {
         return o.timeLimitSeconds == 86400 && o.wallLimitSeconds == 0.001;
       }},
      {{"--memory-limit", "1048576", "--build-memory-limit", "16"},
       [](auto& o) {
         return o.memoryLimitMegabytes == 1048576 &&
                o.buildLimits.memoryMegabytes == 16;
       }},
      {{"--build-output-limit", "1048576"},
       [](auto& o) { return o.buildLimits.outputKilobytes == 1048576; }},
      {{"--out", "r", "--jobs", "1024", "a"},
       [](auto& o) { return o.group.jobs == 1024; }},
      {{"--out", "r", "--jobs", "1", "a"},
       [](auto& o) { return o.group.jobs == 1; }},
      {{"--time-limit", "5", "--time-limit", "6"},
       [](auto& o) { return o.timeLimitSeconds == 6; }},
      {{"--leak-cost", "0"}, [](auto& o) { return o.leakCost == 0; }},
      {{"--leak-cost=100"}, [](auto& o) { return o.leakCost == 100; }},
      {{}, [](auto& o) { return o.leakCost == 0 && !o.group.fresh; }},
      {{"--out", "r", "--fresh", "a"},
       [](auto& o) { return o.group.fresh && o.group.outDir == "r"; }},
      {{"--cache-size", "1"},
       [](auto& o) { return o.buildLimits.cacheMegabytes == 1; }},
      {{"--cache-size=1048576"},
       [](auto& o) { return o.buildLimits.cacheMegabytes == 1048576; }},
      {{}, [](auto& o) { return o.buildLimits.cacheMegabytes == 0; }},
  };
  for (const FlagsCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // The first word is the program's name, as in argv, and is not read as a flag.
    std::vector<std::string> words = {"symtab-grade"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const std::optional<GradeOptions> options = parseFlags(words);
    ASSERT_TRUE(options);
    EXPECT_TRUE(c.check(*options));
  }
}

// Every flag class mode passes on, given in class mode, holds the same in
// each submission's grader as the grader reads its own words.
TEST(GradeFlags, ClassModePassesEveryLimitOnToEachGrader) {
  // Run both ways because sanitizing changes the limits that are passed on, not only the flag
  // itself.
  for (const bool sanitize : {true, false}) {
    SCOPED_TRACE(sanitize);
    // Nearly every value here is unusual on purpose: a limit lost on the way would show as the
    // default in the child's options.
    std::vector<std::string> words = {"symtab-grade",
                                      "--out",
                                      "r",
                                      "--time-limit=2",
                                      "--wall-limit",
                                      "30",
                                      "--submission-limit",
                                      "40",
                                      "--memory-limit",
                                      "100",
                                      "--disk-limit=20",
                                      "--sandbox",
                                      "off",
                                      "--lenient",
                                      "--build-time-limit",
                                      "5",
                                      "--build-wall-limit",
                                      "6",
                                      "--build-memory-limit",
                                      "300",
                                      "--build-output-limit",
                                      "7",
                                      "--build-share",
                                      "shared",
                                      "--leak-cost",
                                      "3",
                                      "--fresh",
                                      "a",
                                      "b"};
    // Sanitizing is on in class mode unless this flag is given, so the other round adds nothing.
    if (!sanitize) {
      words.emplace_back("--no-sanitize");
    }
    const std::optional<GradeOptions> given = parseFlags(words);
    ASSERT_TRUE(given);
    // The path under test: the words become options, the options become class settings, those
    // become a grader's words, and the same parser reads them back. A flag that one step drops or
    // spells wrongly shows at the end.
    const ClassOptions group = classOptions(*given);
    EXPECT_EQ(group.sanitize, sanitize);
    EXPECT_EQ(group.build.sandbox, sys::SandboxMode::kOff);
    EXPECT_EQ(group.build.limits.outputKilobytes, 7U);
    EXPECT_EQ(group.build.shareDirs, std::vector<std::string>{"shared"});
    // The arguments after the settings are the program to run, whether its build was sandboxed,
    // and the file for the results; all three are looked for in the child below.
    const std::vector<std::string> argv =
        childGraderArgv(group, "/h/host", false, "/r/a/results.json");
    const std::optional<GradeOptions> child = parseFlags(argv);
    ASSERT_TRUE(child);
    // Sanitized code runs slower, so the CPU limit is scaled before it is passed on; without
    // sanitizing the 2 seconds stay as given.
    const double cpu = sanitize ? 2 * kSanitizedCpuFactor : 2;
    EXPECT_EQ(child->timeLimitSeconds, cpu);
    // The wall-clock limit may not be shorter than the CPU limit, or it would cut a run off before
    // its CPU time was used. The 30 seconds given therefore hold only while the scaled CPU limit
    // is no longer than that.
    EXPECT_EQ(child->wallLimitSeconds, std::max(cpu, 30.0));
    EXPECT_EQ(child->submissionLimitSeconds, 40);
    EXPECT_EQ(child->memoryLimitMegabytes, 100U);
    EXPECT_EQ(child->diskLimitMegabytes, 20U);
    EXPECT_EQ(child->sandbox, sys::SandboxMode::kOff);
    EXPECT_TRUE(child->lenient);
    EXPECT_FALSE(child->strict);
    EXPECT_EQ(child->leakCost, 3);
    // Looked for in the class settings and not in the child's options, as are the build's limits
    // and shares above.
    EXPECT_TRUE(group.fresh);
    EXPECT_EQ(child->sanitize, sanitize);
    EXPECT_EQ(child->hostPath, "/h/host");
    EXPECT_EQ(child->jsonFile, "/r/a/results.json");
    EXPECT_EQ(child->buildSandboxed, std::optional<bool>(false));
    // The folders and the results' folder stay with class mode. The child learns which submission
    // is its own from the host path alone.
    EXPECT_TRUE(child->group.folders.empty());
    EXPECT_TRUE(child->group.outDir.empty());
  }
}

// Without --lenient or --strict, a folder's findings count in class mode;
// the wall-clock limit is raised to a scaled CPU limit that is longer.
// The cache's size: --cache-size, else SYMTAB_CACHE_SIZE, which is refused
// as a bad flag is when it holds no size.
TEST(GradeFlags, CacheSizeIsTheFlagsThenTheEnvironments) {
  // A flag hides the variable completely: `lots` is no size, yet with `--cache-size 3` beside it
  // the words are accepted. Without the flag the same value is refused, and so is `-1`, which some
  // of the C library's conversions would turn into a huge unsigned number.
  const struct {
    const char* environment;
    std::vector<std::string> words;
    unsigned megabytes;  // 0: refused
  } cases[] = {
      {"7", {}, 7},
      {"7", {"--cache-size", "3"}, 3},
      {"lots", {"--cache-size", "3"}, 3},
      {"lots", {}, 0},
      {"-1", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.environment) + " " +
                 testing::PrintToString(c.words));
    ::setenv("SYMTAB_CACHE_SIZE", c.environment, 1);
    std::vector<std::string> words = {"symtab-grade"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // The variable is set only around this call. It is cleared before the ASSERT below, which
    // leaves the test when it fails, so that later tests do not find it still set.
    const std::optional<GradeOptions> options = parseFlags(words);
    ::unsetenv("SYMTAB_CACHE_SIZE");
    ASSERT_EQ(options.has_value(), c.megabytes != 0);
    if (options) {
      EXPECT_EQ(options->buildLimits.cacheMegabytes, c.megabytes);
    }
  }
}

// Neither `--strict` nor `--lenient` is given, and the child must be told `--strict` outright. No
// wall-clock limit is given either, so the one expected is the raised default: 20 seconds times
// the factor, the same as the CPU limit.
TEST(GradeFlags, ClassModeGradersAreStrictUnlessLenient) {
  const std::optional<GradeOptions> given =
      parseFlags({"symtab-grade", "--out", "r", "--time-limit", "20", "a"});
  ASSERT_TRUE(given);
  const std::optional<GradeOptions> child =
      parseFlags(childGraderArgv(classOptions(*given), "h", true, "j"));
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->strict);
  EXPECT_EQ(child->timeLimitSeconds, 20 * kSanitizedCpuFactor);
  EXPECT_EQ(child->wallLimitSeconds, 20 * kSanitizedCpuFactor);
  EXPECT_EQ(child->buildSandboxed, std::optional<bool>(true));
}

}  // namespace

namespace {

// A submission is graded only when its grader ran and ended with status 0:
// one that exits with another status or is killed by a signal is not, and
// the line says how it ended.
TEST(ClassChildGrader, OnlyAnEndWithStatusZeroIsGraded) {
  // A script for `/bin/sh -c` and the words that should say how it ended.
  struct Case {
    const char* script;
    std::string says;  // empty: graded
  };
  const std::string report = ::testing::TempDir() + "child-grader-report.txt";
  // In these scripts `$$` is the shell's own process number, so the signal ends the very process
  // that runChildGrader started, not a child of it.
  for (const Case& c :
       {Case{"echo graded", ""}, Case{"exit 3", "exit status 3"},
        Case{"kill -KILL $$", "signal SIGKILL"},
        Case{"kill -SEGV $$", "signal SIGSEGV"}}) {
    SCOPED_TRACE(c.script);
    const sys::Status ended = runChildGrader({"/bin/sh", "-c", c.script},
                                             report, STDERR_FILENO, "x.txt");
    // Both directions are checked: a script that should be graded must not fail, and one that
    // should not must give an error.
    EXPECT_EQ(static_cast<bool>(ended), c.says.empty());
    if (!ended) {
      // Searched for anywhere in the message, since the place to look, here `x.txt`, may be named
      // after it.
      EXPECT_NE(ended.error().what.find("the grader ended with " + c.says),
                std::string::npos)
          << ended.error().what;
    }
  }
  // Each case writes to the same path, so one removal at the end is enough.
  std::remove(report.c_str());
}

}  // namespace
