// The door (text/Shown.h): each way in, for the bytes a submission writes
// and for the grader's own words, which pass unchanged.
#include <cstddef>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "text/Shown.h"

namespace {

const std::string kEsc = "\x1b";
// An exception's what() that would move the cursor up, erase the line, set
// a scrolling region and forge a pass and a total on lines of their own.
const std::string kForged = "\n" + kEsc + "[1A" + kEsc +
                            "[2K    Passed Test : forged\n" + kEsc +
                            "[1;2r   Total passed so far = 14\n";

struct DoorCase {
  const char* name;
  std::string bytes;
  std::string line;    // asLine
  std::string output;  // asOutput
};

TEST(ShownDoor, EachWayInEscapesAndMarksAsItsSinkNeeds) {
  const std::vector<DoorCase> cases = {
      {"the grader's own words",
       "symtab: the table in /t does not build with the suite: linking failed",
       "symtab: the table in /t does not build with the suite: linking failed",
       "symtab: the table in /t does not build with the suite: linking failed"},
      {"a forged report", kForged,
       "\\n\\x1b[1A\\x1b[2K    Passed Test : forged\\n\\x1b[1;2r   Total "
       "passed "
       "so far = 14\\n",
       "\n\\x1b[1A\\x1b[2K    Passed Test : forged\n\\x1b[1;2r   Total passed "
       "so far = 14\n"},
      {"verdicts at lines' starts", "Passed Test : 1\nok\n\tTotal so far\n",
       "Passed Test : 1\\nok\\n\tTotal so far\\n",
       "[table] Passed Test : 1\nok\n[table] \tTotal so far\n"},
      {"carriage returns", "a\rb\r\n", "a\\rb\r\\n", "a\\rb\r\n"},
      {"a lone carriage return at the end", "a\r", "a\\r", "a\\r"},
      {"C1 controls as UTF-8, DEL",
       "\xc2\x9b"
       "2J\x7f\xc3\xa9",
       "\\xc2\\x9b2J\\x7f\xc3\xa9", "\\xc2\\x9b2J\\x7f\xc3\xa9"},
      {"a tab", "a\tb", "a\tb", "a\tb"},
      {"a held verdict start at the end", "Total", "Total", "[table] Total"},
  };
  for (const DoorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown::asLine(c.bytes).text(), c.line);
    EXPECT_EQ(shown::asOutput(c.bytes).text(), c.output);
  }
}

// A stream cut anywhere shows as the whole of it does: an escape or a
// verdict's start split over two reads is decided by the next.
TEST(ShownDoor, OutputCutAnywhereShowsAsWhole) {
  const std::string bytes =
      "x\r\nPassed\r Test" + kEsc + "\n\xc2\x9b" + kForged;
  const std::string whole = shown::asOutput(bytes).text();
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    shown::OutputDoor door;
    shown::Shown got = door.pass(bytes.substr(0, cut), true);
    got += door.pass(bytes.substr(cut), false);
    got += door.finish(false);
    EXPECT_EQ(got.text(), whole);
  }
}

TEST(ShownDoor, UnmarkedStreamEscapesAndMarksNothing) {
  shown::OutputDoor door;
  shown::Shown got = door.passUnmarked("Passed Test\r");
  got += door.passUnmarked("\nFailed Test " + kEsc);
  got += door.finishUnmarked();
  EXPECT_EQ(got.text(), "Passed Test\r\nFailed Test \\x1b");
}

TEST(ShownDoor, IndentGoesAndTheDoorsWorkStays) {
  EXPECT_EQ(shown::asLine("   ERROR: x\n").withoutIndent().text(),
            "ERROR: x\\n");
  EXPECT_TRUE(shown::asLine("   ").withoutIndent().empty());
  EXPECT_EQ((shown::asLine("a\n") + shown::asOutput("\x01")).text(),
            "a\\n\\x01");
}

}  // namespace

struct HtmlCase {
  std::string bytes;
  std::string html;  // htmlLine
};

// Text for the page: each character of markup a reference, each control
// byte and line break escaped as the door escapes them in a line.
TEST(ShownHtml, MarkupCharactersBecomeReferencesAndControlsStayEscaped) {
  const std::vector<HtmlCase> cases = {
      {"alice", "alice"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"</script><script>alert(1)</script>",
       "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a\"b'c&d", "a&quot;b&#39;c&amp;d"},
      {"&lt;", "&amp;lt;"},
      {"<!-- x -->", "&lt;!-- x --&gt;"},
      {"line\n<b>" + kEsc + "[2J", "line\\n&lt;b&gt;\\x1b[2J"},
      {"\xc3\x89mile", "\xc3\x89mile"},
  };
  for (const HtmlCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(shown::htmlLine(c.bytes).text(), c.html);
  }
  EXPECT_EQ(
      (shown::markup("<td>") + shown::htmlLine("<") + shown::markup("</td>"))
          .text(),
      "<td>&lt;</td>");
}

// A link's path names the file in the folder of that name, beside the
// page, whatever the name holds; a name that is no folder of its own gets
// no link.
TEST(ShownHtml, LinkPathPercentEncodesTheFoldersName) {
  const std::vector<HtmlCase> cases = {
      {"alice", "alice/report.txt"},
      {"my table", "my%20table/report.txt"},
      {"\xc3\x89mile", "%C3%89mile/report.txt"},
      {"a#b?c%d", "a%23b%3Fc%25d/report.txt"},
      {"q\"x'<y>&z", "q%22x%27%3Cy%3E%26z/report.txt"},
      {"A-z_0.9~", "A-z_0.9~/report.txt"},
      {"x\\y", "x%5Cy/report.txt"},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"a/b", ""},
  };
  for (const HtmlCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(shown::linkPath(c.bytes, "report.txt").text(), c.html);
  }
}
