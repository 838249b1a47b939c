#include "base/strings.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(StringsTest, ParseInt64AcceptsOnlyDecimalIntegers) {
  EXPECT_EQ(*ParseInt64("42"), 42);
  EXPECT_EQ(*ParseInt64("-7"), -7);
  EXPECT_EQ(*ParseInt64("+7"), 7);
  EXPECT_EQ(*ParseInt64("9223372036854775807"), INT64_MAX);
  for (const char* bad : {"", "abc", "1.5", " 1", "1 ", "0x10", "-", "1e3"}) {
    auto r = ParseInt64(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(ErrSyntax)) << bad;
    EXPECT_EQ(r.error().Message(), "parsing " + Quote(bad) + ": invalid syntax");
  }
  auto big = ParseInt64("9223372036854775808");
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(ErrRange));
  EXPECT_FALSE(ParseInt32("2147483648"));
}

TEST(StringsTest, QuoteEscapesLikeATextLiteral) {
  EXPECT_EQ(Quote("a\"b\\c\n\t"), R"("a\"b\\c\n\t")");
  EXPECT_EQ(Quote("é"), "\"é\"");
  EXPECT_EQ(Quote(std::string("\x01\xff", 2)), R"("\x01\xff")");
}

TEST(StringsTest, HexRoundTripAndErrors) {
  EXPECT_EQ(HexEncode(std::string("\x00\xab\x10", 3)), "00ab10");
  EXPECT_EQ(*HexDecode("00AB10"), (std::vector<uint8_t>{0x00, 0xab, 0x10}));
  EXPECT_FALSE(HexDecode("zz"));
  EXPECT_FALSE(HexDecode("abc"));
}

TEST(StringsTest, Base64RoundTripAndOnlyTheCanonicalFormReads) {
  const std::string all = [] {
    std::string b;
    for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
    return b;
  }();
  for (size_t n = 0; n <= 6; ++n)
    EXPECT_EQ(*Base64Decode(Base64Encode(all.substr(250 - n, n))), all.substr(250 - n, n));
  EXPECT_EQ(*Base64Decode(Base64Encode(all)), all);
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
  for (const char* bad : {"Zm9vYg", "Zm9vYg=", "Zm9v Yg==", "Zm9vYh==", "Zm9vYmE=Zm9v",
                          "Zm=vYg==", "Zm9-Yg==", "====", "Zm9vYmF=", "\nZm9v"}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

TEST(StringsTest, SplitTrimLower) {
  EXPECT_EQ(Split("a..b", "."), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", "."), (std::vector<std::string>{""}));
  EXPECT_EQ(TrimSpace(" \tx y\r\n"), "x y");
  EXPECT_EQ(ToLower("C:\\Games\\KRELON"), "c:\\games\\krelon");
}

}  // namespace
}  // namespace orv
