#include "base/time.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(TimestampTest, FormatsAndParsesRfc3339) {
  struct Case {
    Timestamp t;
    const char* text;
  };
  for (const Case& c : {
           Case{Timestamp{}, "0001-01-01T00:00:00Z"},
           Case{Timestamp::FromUnix(0), "1970-01-01T00:00:00Z"},
           Case{Timestamp::FromUnix(951782400, 120000000), "2000-02-29T00:00:00.12Z"},
           Case{Timestamp::FromUnix(1700000000, 1, -5 * 3600 - 1800), "2023-11-14T16:43:20.000000001-05:30"},
           Case{Timestamp::FromUnix(-1, 0), "1969-12-31T23:59:59Z"},
       }) {
    EXPECT_EQ(c.t.FormatRFC3339(), c.text);
    auto back = Timestamp::ParseRFC3339(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
    EXPECT_EQ(back->FormatRFC3339(), c.text);
  }
  EXPECT_TRUE(Timestamp{}.IsZero());
  for (const char* bad :
       {"2020-13-01T00:00:00Z", "2020-01-01 00:00:00Z", "2020-01-01T00:00:00", "2020-01-01T00:00:00.Z"}) {
    EXPECT_FALSE(Timestamp::ParseRFC3339(bad)) << bad;
  }
}

TEST(TimestampTest, ArithmeticAndCompactForms) {
  const Timestamp a = Timestamp::FromUnix(100, 900000000);
  const Timestamp b = a.Add(std::chrono::milliseconds(250));
  EXPECT_EQ(b, Timestamp::FromUnix(101, 150000000));
  EXPECT_EQ(b.Sub(a), std::chrono::milliseconds(250));
  EXPECT_EQ(Timestamp::FromUnix(0).FormatText(), "1970-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(Timestamp::FromUnix(0).FormatLogPrefix().size(), std::string("2006/01/02 15:04:05").size());
  EXPECT_EQ(Timestamp::FromUnix(0).FormatCompact().size(), 14U);
}

}  // namespace
}  // namespace orv
