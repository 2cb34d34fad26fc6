// The distance that decides which of a folder's files is a near name for a
// missing table file: a typo costs one, a swap of neighbours one, and the
// distance reads the same both ways.
#include <gtest/gtest.h>

#include <string>

#include "build/TableFolder.h"

namespace {

struct DistanceCase {
  const char* a;
  const char* b;
  std::size_t distance;
};

TEST(TableFolderNames, EditDistanceCountsEachTypoOnce) {
  const DistanceCase cases[] = {
      {"symboltable", "symboltable", 0},
      {"symboltabel", "symboltable", 1},   // neighbours swapped
      {"symboltable", "symbltable", 1},    // one left out
      {"symboltable", "symbolstable", 1},  // one put in
      {"symboltable", "symbolxable", 1},   // one changed
      {"smyboltabel", "symboltable", 2},
      {"kitten", "sitting", 3},
      {"", "abc", 3},
      {"ab", "ba", 1},
      {"ca", "abc", 3},
  };
  for (const DistanceCase& c : cases) {
    EXPECT_EQ(hostbuild::editDistance(c.a, c.b), c.distance)
        << c.a << " to " << c.b;
    EXPECT_EQ(hostbuild::editDistance(c.b, c.a), c.distance)
        << c.b << " to " << c.a;
  }
}

}  // namespace
