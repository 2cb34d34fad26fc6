// jsonString: any byte string, UTF-8 or not, comes out as one valid JSON
// string literal. The cases here are sequences cut short by a byte that
// belongs to the text after them: the cut sequence becomes U+FFFD, and the
// byte that cut it is still read, and escaped, as itself.
#include <string>
#include <utility>
#include <vector>

#include "GradeJson.h"
#include "gtest/gtest.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(GradeJsonString, CutSequenceLeavesTheByteAfterItToBeEscaped) {
  const std::string r = kReplacement;
  const std::vector<std::pair<std::string, std::string>> cases = {
      // A three-byte lead, a valid second byte, then a quote: unescaped, the
      // quote would end the literal and leave the rest outside it.
      {"\xE2\x82\"", "\"" + r + r + "\\\"\""},
      {"\xE2\x82\\", "\"" + r + r + "\\\\\""},
      {"\xE2\x82\n", "\"" + r + r + "\\n\""},
      {"\xE2\x82z", "\"" + r + r + "z\""},
      // A four-byte lead cut after two and after three valid bytes.
      {"\xF0\x9F\x98\"", "\"" + r + r + r + "\\\"\""},
      {"\xF0\x9F\"x", "\"" + r + r + "\\\"x\""},
      // A two-byte lead followed at once by a quote.
      {"\xC3\"", "\"" + r + "\\\"\""},
      // A cut sequence, then a whole one that is kept.
      {"\xE2\x82\xC3\xA9", "\"" + r + r + "\xC3\xA9\""},
  };
  for (const auto& [bytes, quoted] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(jsonString(bytes), quoted);
  }
}

}  // namespace
