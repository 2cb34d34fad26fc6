// The grader's checks of a table host's bytes, one row per check: how a
// reply is taken from the bytes, and how the part ends on each reply that
// is no sound answer to its request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "host/HostProtocol.h"
#include "report/Ending.h"
#include "run/ReplyCheck.h"

namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;
using hostproto::Status;

// The bytes of a reply with `status`, `value` and a text of `textLength`
// bytes, its length field saying `claimed` (by default, the truth).
std::string replyBytes(char status, std::int32_t value, std::size_t textLength,
                       int claimed = -1) {
  // Starting from zeros leaves no header byte unset. The status goes in byte 0, the value in the
  // four bytes from 1 and the text length in the two from 5.
  std::string bytes(hostproto::kReplyHeaderBytes, '\0');
  auto* at = reinterpret_cast<unsigned char*>(bytes.data());
  at[0] = static_cast<unsigned char>(status);
  hostproto::putU32(at + 1, static_cast<std::uint32_t>(value));
  // A negative `claimed` writes the real length. Otherwise the claim goes in whatever follows:
  // replyBytes('X', 0, 0, cap + 1) is a bare header that announces cap + 1 bytes of text.
  hostproto::putU16(
      at + 5, static_cast<std::uint16_t>(claimed < 0 ? textLength : claimed));
  return bytes + std::string(textLength, 'e');
}

// One row for parse(): the bytes waiting to be read, and what it must make of them.
struct ParseCase {
  const char* name;
  std::string bytes;
  replycheck::Parsed parsed;
};

TEST(ReplyParse, TakesOneWholeReplyAndNothingElse) {
  using replycheck::Parsed;
  // Taken from the protocol's own constant, so the two rows at the bound, cap and cap + 1, move
  // with it.
  const std::size_t cap = hostproto::kMaxTextBytes;
  // The last row has no text at all, yet is malformed and not incomplete: parse() must judge the
  // length field before it waits for the text, or it would wait for bytes that are over the bound
  // anyway.
  for (const ParseCase& c : std::vector<ParseCase>{
           {"header cut short", replyBytes('D', 1, 0).substr(0, 6),
            Parsed::kIncomplete},
           {"text cut short", replyBytes('X', 0, 5).substr(0, 10),
            Parsed::kIncomplete},
           {"a reply", replyBytes('D', 1, 0), Parsed::kComplete},
           {"the host's own text cap", replyBytes('X', 0, cap),
            Parsed::kComplete},
           {"a byte after a reply", replyBytes('D', 1, 0) + "D",
            Parsed::kMalformed},
           {"two replies at once",
            replyBytes('D', 1, 0) + replyBytes('D', 1, 0), Parsed::kMalformed},
           {"a text one byte over its bound",
            replyBytes('X', 0, 0, static_cast<int>(cap + 1)),
            Parsed::kMalformed}}) {
    SCOPED_TRACE(c.name);
    // parse() changes the string it is given, so it gets a copy, and c.bytes stays whole for the
    // comparisons below.
    std::string pending = c.bytes;
    Reply reply;
    EXPECT_EQ(replycheck::parse(pending, reply), c.parsed);
    // A whole reply must be used up entirely. The text is read by its length, since no closing NUL
    // is counted on.
    if (c.parsed == Parsed::kComplete) {
      EXPECT_TRUE(pending.empty());
      EXPECT_EQ(std::string(reply.text, reply.textLength),
                c.bytes.substr(hostproto::kReplyHeaderBytes));
    } else {
      EXPECT_EQ(pending, c.bytes);  // nothing is taken from a bad reply
    }
  }
}

TEST(ReplyGreeting, OnlyThisVersionsGreetingServes) {
  struct Case {
    Status status;
    std::int32_t value;
    bool serves;
  };
  // The versions on both sides of kVersion show that it must match exactly, not merely be high
  // enough. The last row has the right number under the wrong status.
  for (const Case& c : {Case{Status::kHello, hostproto::kVersion, true},
                        Case{Status::kHello, hostproto::kVersion + 1, false},
                        Case{Status::kHello, hostproto::kVersion - 1, false},
                        Case{Status::kDone, hostproto::kVersion, false}}) {
    Reply hello;
    hello.status = c.status;
    hello.value = c.value;
    const std::optional<grading::Ending> ending =
        replycheck::checkGreeting(hello);
    // An empty optional means that the greeting serves. Only the other rows carry an ending whose
    // words can be compared.
    ASSERT_EQ(!ending, c.serves) << c.value;
    if (ending) {
      EXPECT_EQ(grading::endingLine(*ending).text(),
                "   ended before it could serve the suite: its first words "
                "were no greeting of the table host");
    }
  }
}

// One row for checkReply(): the request's operation, the reply's three parts and the line expected
// in the report.
struct ReplyCase {
  const char* name;
  Op op;
  Status status;
  std::int32_t value;
  std::string text;
  std::string ending;  // the report's line; empty for a sound answer
};

TEST(ReplyAnswer, EachWrongReplyEndsThePartSo) {
  const std::string broke = "   broke the table host's protocol: ";
  const std::string noReply = broke + "its reply was no reply of the host's";
  // What counts as sound depends on the operation: a boolean must be 0 or 1, a table's number must
  // lie from 0 to kMaxTables - 1, and getValue may return 12345.
  for (const ReplyCase& c : std::vector<ReplyCase>{
           {"true", Op::kContainsKey, Status::kDone, 1, "", ""},
           {"false", Op::kIsEmpty, Status::kDone, 0, "", ""},
           {"a boolean of 2", Op::kInsertKeyVal, Status::kDone, 2, "", noReply},
           {"a boolean of -1", Op::kDeleteKey, Status::kDone, -1, "", noReply},
           {"a boolean of 2 from testLinks", Op::kTestLinks, Status::kDone, 2,
            "", noReply},
           {"any value of getValue", Op::kGetValue, Status::kDone, 12345, "",
            ""},
           {"the last table", Op::kBuild, Status::kDone,
            static_cast<std::int32_t>(hostproto::kMaxTables - 1), "", ""},
           {"a table past the last", Op::kBuild, Status::kDone,
            static_cast<std::int32_t>(hostproto::kMaxTables), "", noReply},
           {"a table before the first", Op::kBuild, Status::kDone, -1, "",
            noReply},
           {"a greeting sent twice", Op::kGetSize, Status::kHello,
            hostproto::kVersion, "", broke + "it greeted again"},
           {"no status at all", Op::kGetSize, static_cast<Status>('Z'), 0, "",
            noReply},
           {"refused", Op::kGetSize, Status::kRefused, 0, "a key too long",
            broke + "the host refused the request (a key too long)"},
           {"threw", Op::kGetSize, Status::kException, 0, "no such key",
            "   ended by an exception: no such key"},
           {"out of memory", Op::kGetSize, Status::kOutOfMemory, 0, "",
            "   ran out of memory: it needed more than the limit of 256 MB"}}) {
    SCOPED_TRACE(c.name);
    Request request;
    request.op = c.op;
    Reply reply;
    reply.status = c.status;
    reply.value = c.value;
    // string::copy adds no closing NUL, so textLength alone says where the text ends.
    reply.textLength = static_cast<std::uint16_t>(c.text.size());
    c.text.copy(reply.text, c.text.size());
    // The 256 is the memory limit in megabytes, which comes back in the wording of the
    // out-of-memory row.
    const std::optional<grading::Ending> ending =
        replycheck::checkReply(request, reply, 256);
    // No ending is compared as an empty string, so a sound answer that is refused and a wrong one
    // that is accepted both fail here.
    EXPECT_EQ(ending ? grading::endingLine(*ending).text() : "", c.ending);
  }
}

TEST(ReplyQuiet, AnyByteBeforeARequestIsSpeakingUnasked) {
  EXPECT_FALSE(replycheck::checkQuiet(""));
  // One byte is enough, even one that could begin a proper reply: before a request is sent,
  // nothing may be waiting.
  const std::optional<grading::Ending> ending = replycheck::checkQuiet("D");
  ASSERT_TRUE(ending);
  EXPECT_EQ(grading::endingLine(*ending).text(),
            "   broke the table host's protocol: it spoke unasked");
}

}  // namespace
