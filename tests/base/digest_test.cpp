#include "base/digest.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orv {
namespace {

TEST(RandomBytes, GivesTheLengthAskedForWithEveryPieceDrawn) {
  for (const size_t n : {size_t{0}, size_t{1}, size_t{32}, size_t{(1 << 20) + 7}}) {
    auto bytes = RandomBytes(n);
    ASSERT_TRUE(bytes) << bytes.error().Message();
    ASSERT_EQ(bytes->size(), n);
    // Past the first piece too: a tail left as it was allocated is all zero.
    if (n >= 32) {
      const std::string_view tail(bytes->data() + n - 32, 32);
      EXPECT_FALSE(std::all_of(tail.begin(), tail.end(), [](char c) { return c == 0; })) << n;
    }
  }
  EXPECT_NE(*RandomBytes(32), *RandomBytes(32));
}

}  // namespace
}  // namespace orv
