// SHA-256 against the standard's vectors (FIPS 180-4's examples), whole
// and fed in pieces split at every boundary: the host cache's keys and
// digests are only as good as this.
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "sys/Sha256.h"

namespace {

std::string digestOf(std::string_view bytes) {
  Sha256 sha;
  sha.add(bytes);
  return sha.hex();
}

// This message has 56 bytes. With the padding's one byte and the 8 bytes of the length that makes
// 65, one more than a block, so the padding spills into a second block.
const std::string kTwoBlocks =
    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kTwoBlocksDigest =
    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
// At 112 bytes the message itself crosses the 64-byte block boundary.
const std::string kLong =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
    "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
const std::string kLongDigest =
    "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1";

TEST(Sha256, StandardVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kTwoBlocks, kTwoBlocksDigest.c_str()},
      {kLong, kLongDigest.c_str()},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // The trace is cut to 64 bytes, or a failure would print the million-byte message.
    SCOPED_TRACE(c.message.substr(0, 64));
    EXPECT_EQ(digestOf(c.message), c.digest);
  }
}

TEST(Sha256, MessageSplitAcrossUpdatesAtEveryBoundary) {
  for (const auto& [message, digest] : {std::pair{kTwoBlocks, kTwoBlocksDigest},
                                        std::pair{kLong, kLongDigest}}) {
    for (std::size_t first = 0; first <= message.size(); ++first) {
      // Starting at first and running to the full size makes empty pieces part of the test, at the
      // front, in the middle and at the end.
      for (std::size_t second = first; second <= message.size(); ++second) {
        SCOPED_TRACE(std::to_string(first) + "," + std::to_string(second));
        const std::string_view all = message;
        Sha256 sha;
        sha.add(all.substr(0, first));
        sha.add(all.substr(first, second - first));
        sha.add(all.substr(second));
        ASSERT_EQ(sha.hex(), digest);
      }
    }
  }
}

TEST(Sha256, MillionBytesFedInPiecesOfManyLengths) {
  const std::string digest =
      "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  // The lengths are 1, 9, 17 and so on up to 65, so the pieces drift across the block boundaries,
  // and the last one is longer than a block.
  for (std::size_t piece = 1; piece <= 65; piece += 8) {
    SCOPED_TRACE(piece);
    Sha256 sha;
    const std::string chunk(piece, 'a');
    std::size_t left = 1000000;
    for (; left >= piece; left -= piece) {
      sha.add(chunk);
    }
    // The remainder completes the million: pieces of 17 go in 58823 times and leave 9 bytes, while
    // pieces of 1 leave an empty add.
    sha.add(std::string(left, 'a'));
    EXPECT_EQ(sha.hex(), digest);
  }
}

}  // namespace
