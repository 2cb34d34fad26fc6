// The class page (class/ClassPage.h) made from gradebook rows and their
// JSON: every text escaped, every link to its own files, every count of
// the rows it was given, and a policy that names the page's own script.
#include <cstddef>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "class/ClassPage.h"
#include "class/Gradebook.h"
#include "class/Names.h"
#include "class/Submission.h"
#include "gtest/gtest.h"
#include "report/SuiteParts.h"
#include "sys/Sha256.h"

namespace {

const char kHostileFolder[] = "class/<img src=x onerror=alert(1)>/";
const char kScriptEnding[] =
    "ended by an exception in rehashIntoNew(): "
    "</script><script>alert(1)</script>";

// What one submission's JSON holds: `failed` tests (1-based), each with
// its ending or, when that is empty, a message.
struct Graded {
  int score;
  std::map<int, std::string> endings;
  std::map<int, std::string> messages;
  double cpu = 0;
  int findings = 0;
  int memoryErrors = 0;
  int leaks = 0;
  bool built = true;
};

GradedSubmission graded(const Graded& given) {
  GradedSubmission g;
  g.score = given.score;
  g.strictScore = given.score;
  g.lenientScore = given.score;
  g.build = given.built ? "built" : "failed";
  g.findings = given.findings;
  g.hasGrading = true;
  g.cpuSeconds = given.cpu;
  g.memoryErrors = given.memoryErrors;
  g.leaks = given.leaks;
  for (std::size_t i = 1; i <= grading::kTests + 1; ++i) {
    TestResult t;
    t.name = "Test #" + std::to_string(i) + " part " + std::to_string(i);
    const int number = static_cast<int>(i);
    const bool ended = given.endings.count(number) != 0;
    t.passed = given.built && !ended && given.messages.count(number) == 0;
    t.score = t.passed ? 6.43 : 0;
    t.maxScore = 6.43;
    if (ended) {
      t.ending = shown::asLine(given.endings.at(number));
      t.message = t.ending;
    } else if (given.messages.count(number) != 0) {
      t.message = shown::asLine(given.messages.at(number));
    }
    g.tests.push_back(t);
  }
  return g;
}

PageRow gradedPageRow(const std::string& folder, const std::string& name,
                      const Graded& given) {
  const Submission s{folder, name, given.built, {}};
  const GradedSubmission g = graded(given);
  return {gradedRow(s, g), g};
}

// A class of five: a sound one, one whose name is markup and whose table
// throws a script, one with an ending, a message, memory errors and
// leaks, one that did not build, and one whose results cannot be read.
std::vector<PageRow> classRows() {
  Submission kept{"old/kept/", "kept", false, {}};
  kept.graded = sys::fail("its grader ended by signal SIGKILL");
  return {
      gradedPageRow("class/alice/", "alice", {100, {}, {}, 1.0}),
      gradedPageRow(kHostileFolder, "_img src=x onerror=alert(1)_",
                    {83, {{3, kScriptEnding}}, {}, 3.0, 2}),
      gradedPageRow("class/\xc3\x89mile/", "\xc3\x89mile",
                    {77,
                     {{3, "ran out of time"}},
                     {{5, "lost a key <b>"}},
                     2.0,
                     0,
                     1,
                     2}),
      gradedPageRow("class/bob/", "bob",
                    {0, {}, {}, 0, 0, 0, 0, /*built=*/false}),
      {ungradedRow(kept), std::nullopt},
  };
}

// Each match of `pattern`'s two groups, the first to the second.
std::map<std::string, std::string> pairsOf(const std::string& page,
                                           const std::string& pattern) {
  std::map<std::string, std::string> pairs;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(page.begin(), page.end(), re);
       it != std::sregex_iterator(); ++it) {
    pairs[(*it)[1]] = (*it)[2];
  }
  return pairs;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The text between the first `open` and the `close` after it.
std::string between(const std::string& text, const std::string& open,
                    const std::string& close) {
  const std::size_t start = text.find(open);
  if (start == std::string::npos) {
    return {};
  }
  const std::size_t from = start + open.size();
  return text.substr(from, text.find(close, from) - from);
}

TEST(ClassPage, NoSubmissionsTextIsMarkup) {
  const std::string page = classPage(classRows());
  // The page's own one script and style, and no element of a submission's.
  EXPECT_EQ(countOf(page, "<script"), 1U);
  EXPECT_EQ(countOf(page, "</script"), 1U);
  EXPECT_EQ(countOf(page, "<img"), 0U);
  EXPECT_EQ(countOf(page, "<b>"), 0U);
  EXPECT_NE(page.find("class/&lt;img src=x onerror=alert(1)&gt;/"),
            std::string::npos);
  EXPECT_NE(page.find("&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"),
            std::string::npos);
  EXPECT_NE(page.find("lost a key &lt;b&gt;"), std::string::npos);
  // Every attribute's value is closed where it was opened: as many quotes
  // in each tag as an attribute's value needs.
  const std::regex tag("<[a-z][^<>]*>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), tag);
       it != std::sregex_iterator(); ++it) {
    SCOPED_TRACE(it->str());
    EXPECT_EQ(countOf(it->str(), "\"") % 2, 0U);
  }
}

TEST(ClassPage, EachRowLinksToItsOwnFiles) {
  const std::string page = classPage(classRows());
  const std::vector<std::string> folders = {
      "alice", "_img%20src%3Dx%20onerror%3Dalert%281%29_", "%C3%89mile", "bob",
      "kept"};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(countOf(page, "<a href=\"" + folder + "/report.txt\">"), 1U);
    // The build failure links its build.txt a second time.
    EXPECT_EQ(countOf(page, "<a href=\"" + folder + "/build.txt\">"),
              folder == "bob" ? 2U : 1U);
  }
  // The rows in the order given, each a target of the lists' links.
  const std::map<std::string, std::string> ids =
      pairsOf(page, "<tr id=\"(s-[0-9]+)\" class=\"([a-z]+)\"");
  const std::map<std::string, std::string> expected = {{"s-1", "built"},
                                                       {"s-2", "built"},
                                                       {"s-3", "built"},
                                                       {"s-4", "unbuilt"},
                                                       {"s-5", "ungraded"}};
  EXPECT_EQ(ids, expected);
  EXPECT_NE(page.find("<a href=\"#s-2\">_img src=x onerror=alert(1)_</a>"),
            std::string::npos);
}

TEST(ClassPage, CountsAreOfTheRowsGiven) {
  const std::string page = classPage(classRows());
  EXPECT_NE(page.find("<p id=\"counts\">5 submissions: 3 built, 1 did not "
                      "build, 1 not graded</p>"),
            std::string::npos);
  std::map<std::string, std::string> bands;
  for (int low = 0; low < 90; low += 10) {
    bands[std::to_string(low) + "-" + std::to_string(low + 9)] = "0";
  }
  bands["90-100"] = "1";
  bands["80-89"] = "1";
  bands["70-79"] = "1";
  bands["0-9"] = "1";  // bob's 0; the row not graded has no score
  EXPECT_EQ(pairsOf(page, "data-band=\"([0-9-]+)\" data-count=\"([0-9]+)\""),
            bands);
  std::map<std::string, std::string> passed;
  for (std::size_t i = 1; i <= grading::kTests; ++i) {
    passed[std::to_string(i)] = i == 3 ? "1" : i == 5 ? "2" : "3";
  }
  EXPECT_EQ(pairsOf(page,
                    "data-test=\"([0-9]+)\" data-passed=\"([0-9]+)\" "
                    "data-of=\"3\""),
            passed);
  const std::map<std::string, std::string> endings = {
      {"ended by an exception", "1"}, {"ran out of time", "1"}};
  EXPECT_EQ(pairsOf(page,
                    "data-kind=\"ending\" data-count=\"[0-9]+\">([^:<]*): "
                    "([0-9]+)"),
            endings);
  const std::map<std::string, std::string> others = {
      {"findings", "1"}, {"memory errors", "1"}, {"leaks", "1"}};
  EXPECT_EQ(pairsOf(page,
                    "data-kind=\"(findings|memory errors|leaks)\" "
                    "data-count=\"([0-9]+)\""),
            others);
  EXPECT_EQ(between(between(page, "<section id=\"slowest\">", "</section>"),
                    "<ol>", "</ol>"),
            "\n<li>3.00 s: <a href=\"#s-2\">_img src=x onerror=alert(1)_</a> "
            "(1.50 times the median)</li>\n"
            "<li>2.00 s: <a href=\"#s-3\">\xc3\x89mile</a> (1.00 times the "
            "median)</li>\n"
            "<li>1.00 s: <a href=\"#s-1\">alice</a> (0.50 times the "
            "median)</li>\n");
  EXPECT_NE(
      page.find("<a href=\"#s-5\">kept</a>: not graded: its grader ended by "
                "signal SIGKILL"),
      std::string::npos);
  EXPECT_NE(page.find("<span id=\"shown\" aria-live=\"polite\">5 of 5 shown"),
            std::string::npos);
}

TEST(ClassPage, PolicyAllowsThePagesOwnScriptAndStyleByHash) {
  const std::string page = classPage(classRows());
  const std::string meta = between(
      page, "<meta http-equiv=\"Content-Security-Policy\" content=\"", "\"");
  std::string policy = pagePolicy();
  for (std::size_t at = policy.find('\''); at != std::string::npos;
       at = policy.find('\'', at)) {
    policy.replace(at, 1, "&#39;");
  }
  EXPECT_EQ(meta, policy);
  EXPECT_EQ(policy.find("default-src &#39;none&#39;; "), 0U);
  const std::string script = between(page, "<script>", "</script>");
  const std::string style = between(page, "<style>", "</style>");
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  EXPECT_NE(meta.find("script-src &#39;" + sourceHash(script) + "&#39;;"),
            std::string::npos);
  EXPECT_NE(meta.find("style-src &#39;" + sourceHash(style) + "&#39;;"),
            std::string::npos);
  // Policies name a hash in base64, of the digest's 32 bytes.
  EXPECT_EQ(sourceHash(""),
            "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(sourceHash("abc"),
            "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

// The gradebook keeps a folder from reading as a formula; the page shows
// it as it was given, and only where it says more than the name.
TEST(ClassPage, FolderShowsAsGivenWhereItDiffersFromTheName) {
  const std::vector<PageRow> rows = {
      gradedPageRow("=1+2/", "_1+2", {100, {}, {}}),
      gradedPageRow("alice", "alice", {100, {}, {}}),
      gradedPageRow("alice/", "alice-2", {100, {}, {}}),
      gradedPageRow("class/bob/", "bob", {100, {}, {}}),
  };
  const std::string page = classPage(rows);
  const std::regex folder("<span class=\"folder\">([^<]*)</span>");
  std::vector<std::string> shown;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), folder);
       it != std::sregex_iterator(); ++it) {
    shown.push_back((*it)[1]);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"=1+2/", "class/bob/"}));
}

}  // namespace
