/*
 * Pins the text rules for taking URLs apart, escaping their pieces and joining paths. Parsing
 * leaves the query escaped, and ParseQuery decodes it later, so a value is decoded only once on
 * its way through.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace orv::net {
namespace {

TEST(UrlTest, ParsesCustomSchemesAndKeepsTheQueryRaw) {
  auto u = ParseUrl("orvanta://launch/krelon?branch=beta&args=%5B%22a%22%5D");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "orvanta");
  EXPECT_EQ(u->host, "launch");
  EXPECT_EQ(u->path, "/krelon");
  EXPECT_EQ(u->query, "branch=beta&args=%5B%22a%22%5D");
  EXPECT_FALSE(ParseUrl("not a url"));
}

TEST(UrlTest, EscapingRules) {
  EXPECT_EQ(PathEscape("a b/c..d?e"), "a%20b%2Fc..d%3Fe");
  EXPECT_EQ(PathEscape("user@example.com"), "user@example.com");
  EXPECT_EQ(PathEscape("."), "%2E") << "a segment of dots alone must not be resolved away";
  EXPECT_EQ(PathEscape(".."), "%2E%2E");
  EXPECT_EQ(PathEscape("..."), "...");
  // In a query a space becomes a plus sign, while a path segment uses %20; the two unescape
  // functions differ in the same way.
  EXPECT_EQ(QueryEscape("a b&c"), "a+b%26c");
  EXPECT_EQ(*QueryUnescape("a+b%20c"), "a b c");
  // A percent sign needs two hex digits after it. A missing or wrong digit is an error and is not
  // passed through as text.
  EXPECT_FALSE(QueryUnescape("%"));
  EXPECT_FALSE(QueryUnescape("%zz"));
  EXPECT_FALSE(QueryUnescape("100%"));
  EXPECT_EQ(*PathUnescape("a+b%2Fc%41"), "a+b/cA") << "a path keeps its plus signs";
  EXPECT_FALSE(PathUnescape("a%2"));
}

TEST(UrlTest, ParseQueryDecodesOnceAndDropsBrokenPairs) {
  const auto q = ParseQuery("token=abc&x=%2520&bad=%zz&empty=&flag");
  // Five pairs go in and four come out, because %zz cannot be decoded. "%2520" turns into "%20"; a
  // second decoding would make it a space.
  ASSERT_EQ(q.size(), 4U);
  EXPECT_EQ(q[0], (std::pair<std::string, std::string>{"token", "abc"}));
  EXPECT_EQ(q[1].second, "%20");
  EXPECT_EQ(q[2].first, "empty");
  EXPECT_EQ(q[3].first, "flag");
}

TEST(UrlTest, JoinUrlPathResolvesDotsAndSlashes) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  };
  // In the third row the double slash collapses, "." vanishes and ".." removes "y", all below the
  // base's own prefix. In the last row %2F stays escaped, since decoding it would split one
  // segment in two.
  for (const Case& c :
       {Case{"https://api.example.com", "/v1/auth/login", "https://api.example.com/v1/auth/login"},
        Case{"https://api.example.com/", "/v1/x", "https://api.example.com/v1/x"},
        Case{"https://api.example.com/prefix/", "v1//x/./y/../z", "https://api.example.com/prefix/v1/x/z"},
        Case{"http://127.0.0.1:8080/p", "/a%2Fb", "http://127.0.0.1:8080/p/a%2Fb"}}) {
    auto r = JoinUrlPath(c.base, c.path);
    ASSERT_TRUE(r) << c.base;
    EXPECT_EQ(*r, c.want);
  }
}

}  // namespace
}  // namespace orv::net
