/*
 * Tests a JSON codec driven by descriptions of records. Each Describe overload lists a record's
 * fields with their JSON names and flags, and encoding, decoding, the plain text form and the type
 * names all work from it. Two tables hold the rules: one pairs records with their exact JSON, the
 * other pairs JSON with either a check on the decoded record or a piece of the error text. A
 * decode that fails must leave its target as it was.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <functional>

namespace orv {
namespace {

struct Inner {
  int64_t ID{};
  std::string Name;
};
// The argument carries no data; its type alone selects the overload for Inner. The id_string flag
// makes the 64-bit number travel as a JSON string, since readers that keep numbers as doubles lose
// precision above 2^53.
constexpr auto Describe(std::type_identity<Inner>) {
  return record("Inner", field("id", &Inner::ID, id_string), field("name", &Inner::Name));
}

struct Rec {
  int64_t ID{};
  std::string Text;
  Timestamp When;
  std::map<std::string, RawJson> Any;
  std::map<std::string, std::string> Texts;
  std::vector<std::string> Tags;
  Inner Nested;
  bool Flag{};
  int32_t Count{};
  float Ratio{};
  uint8_t Small{};
};
// The order here is the order of the encoded fields and of the plain text form. Changing it breaks
// the exact strings expected below.
constexpr auto Describe(std::type_identity<Rec>) {
  return record("Rec", field("id", &Rec::ID, id_string), field("text", &Rec::Text), field("when", &Rec::When),
                field("any", &Rec::Any), field("texts", &Rec::Texts, omit_empty), field("tags", &Rec::Tags, omit_empty),
                field("nested", &Rec::Nested, omit_empty), field("flag", &Rec::Flag, omit_empty),
                field("count", &Rec::Count), field("ratio", &Rec::Ratio), field("small", &Rec::Small));
}

struct Changes {
  std::string DisplayName;
  std::string OldPassword;
  int64_t SteamID{};
};
// With omit_empty on each field, only what was set is sent. The flags combine, so a SteamID of 7
// becomes "7" and a zero disappears instead of becoming "0".
constexpr auto Describe(std::type_identity<Changes>) {
  return record("Changes", field("displayName", &Changes::DisplayName, omit_empty),
                field("oldPassword", &Changes::OldPassword, omit_empty),
                field("steamId", &Changes::SteamID, id_string | omit_empty));
}

TEST(JsonEncodeTest, RulesAsOneTable) {
  struct Case {
    const char* name;
    std::function<std::string()> encode;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"zero record: ids as \"0\", zero time, empty maps, omitted empties, nested kept",
       [] { return *EncodeJson(Rec{}); },
       R"({"id":"0","text":"","when":"0001-01-01T00:00:00Z","any":{},"nested":{"id":"0","name":""},"count":0,"ratio":0.0,"small":0})"},
      {"ids, fractions, maps in key order, float shortest",
       [] {
         Rec r;
         r.ID = -42;
         // 500000000 nanoseconds are written as ".5": trailing zeros of the fraction are dropped.
         r.When = Timestamp::FromUnix(1700000000, 500000000, 0);
         // The raw values go into the output unquoted, as the JSON they already are. The map sorts
         // its keys, so "a" comes out before "b" although it is given second.
         r.Any = {{"b", RawJson{"[1,true]"}}, {"a", RawJson{R"({"x":null})"}}};
         r.Texts = {{"k", "v"}};
         r.Tags = {"t1"};
         r.Flag = true;
         // Written as the shortest text that gives the same float back. Widened to double first,
         // it would show digits such as 0.10000000149.
         r.Ratio = 0.1F;
         // A uint8_t is a character type to C++ streams, but must appear as the number 8.
         r.Small = 8;
         return *EncodeJson(r);
       },
       R"({"id":"-42","text":"","when":"2023-11-14T22:13:20.5Z","any":{"a":{"x":null},"b":[1,true]},"texts":{"k":"v"},"tags":["t1"],"nested":{"id":"0","name":""},"flag":true,"count":0,"ratio":0.1,"small":8})"},
      {"whole seconds have no fraction; offsets are kept",
       [] {
         Rec r;
         // The offset is in seconds. Two hours move 22:13:20 UTC to 00:13:20 on the next day, and
         // the text keeps "+02:00" instead of returning to UTC.
         r.When = Timestamp::FromUnix(1700000000, 0, 2 * 3600);
         // The first 60 characters end just after the name "any", which is enough to see the time.
         return EncodeJson(r)->substr(0, 60);
       },
       R"({"id":"0","text":"","when":"2023-11-15T00:13:20+02:00","any")"},
      {"only changed fields travel", [] { return *EncodeJson(Changes{.DisplayName = "New"}); },
       R"({"displayName":"New"})"},
      {"omitted id string when zero, written as text otherwise", [] { return *EncodeJson(Changes{.SteamID = 7}); },
       R"({"steamId":"7"})"},
      {"html escaping and indentation on request",
       [] {
         return *EncodeJson(Changes{.DisplayName = "<a&b>"},
                            JsonStyle{.indent = 4, .escape_html = true, .trailing_newline = true});
       },
       "{\n    \"displayName\": \"\\u003ca\\u0026b\\u003e\"\n}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.encode(), c.want) << c.name;
}

TEST(JsonEncodeTest, UnencodableValuesFail) {
  Rec r;
  // These two bytes are not valid UTF-8, which JSON text requires, so encoding fails rather than
  // writing broken output.
  r.Text = std::string("\xff\xfe", 2);
  EXPECT_FALSE(EncodeJson(r));
  Rec nan;
  // JSON has no way to write NaN.
  nan.Ratio = std::numeric_limits<float>::quiet_NaN();
  auto e = EncodeJson(nan);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().Message().find("unsupported value"), std::string::npos);
}

TEST(JsonDecodeTest, RulesAsOneTable) {
  struct Case {
    const char* json;
    const char* error;  // substring of the error, or null for success
    std::function<void(const Rec&)> check;
  };
  // An id must be a string: "42" is accepted and a bare 42 is refused, while null gives 0. Numbers
  // must fit their field, so 300 fails for a uint8_t and 1.5 for an integer. Errors name the
  // innermost record, Inner.id and not Rec.nested.id.
  const std::vector<Case> cases = {
      {R"({"id":"42"})", nullptr, [](const Rec& r) { EXPECT_EQ(r.ID, 42); }},
      {R"({"id":"-9223372036854775808"})", nullptr, [](const Rec& r) { EXPECT_EQ(r.ID, INT64_MIN); }},
      {R"({"id":null})", nullptr, [](const Rec& r) { EXPECT_EQ(r.ID, 0); }},
      {R"({"id":42})", "cannot unmarshal number 42 into field Rec.id of type id string", nullptr},
      {R"({"id":"4x"})", "invalid id string \"4x\" for field Rec.id", nullptr},
      {R"({"nested":{"id":7}})", "into field Inner.id", nullptr},
      {R"({"text":5})", "cannot unmarshal number 5 into field Rec.text of type string", nullptr},
      {R"({"small":300})", "field Rec.small", nullptr},
      {R"({"count":1.5})", "field Rec.count", nullptr},
      {R"({"when":"2024-05-06T07:08:09.25+02:00"})", nullptr,
       [](const Rec& r) {
         // 07:08:09 at +02:00 is 05:08:09 UTC, which is this Unix time. Equality compares the
         // moment, and the next check shows that the offset read from the text is kept too.
         EXPECT_EQ(r.When, Timestamp::FromUnix(1714972089, 250000000));
         EXPECT_EQ(r.When.FormatRFC3339(), "2024-05-06T07:08:09.25+02:00");
       }},
      {R"({"when":"yesterday"})", "parsing time", nullptr},
      {R"({"other":1,"text":"kept"})", nullptr,
       [](const Rec& r) {
         // The unknown name "other" is ignored, and fields absent from the JSON stay empty.
         EXPECT_EQ(r.Text, "kept");
         EXPECT_TRUE(r.Any.empty());
         EXPECT_TRUE(r.Texts.empty());
         EXPECT_TRUE(r.When.IsZero());
       }},
      {R"({"any":{"n":1.5,"l":[1,"a"],"o":{}},"texts":{"a":"b"}})", nullptr,
       [](const Rec& r) {
         // Raw values keep their JSON text, so a number of any form is stored without being
         // converted.
         EXPECT_EQ(r.Any.at("n").text, "1.5");
         EXPECT_EQ(r.Any.at("l").text, R"([1,"a"])");
         EXPECT_EQ(r.Any.at("o").text, "{}");
         EXPECT_EQ(r.Texts.at("a"), "b");
       }},
      {R"({"texts":{"a":1}})", "of type string", nullptr},
      {R"([1,2])", "cannot unmarshal array into value of type Rec", nullptr},
      {"", "unexpected end of JSON input", nullptr},
      {R"({"id":"1",)", "invalid JSON", nullptr},
  };
  for (const Case& c : cases) {
    Rec r;
    // A value set beforehand makes an untouched record distinguishable from one that was cleared
    // or half filled.
    r.Text = "before";
    auto s = DecodeJson(c.json, r);
    if (c.error == nullptr) {
      ASSERT_TRUE(s) << c.json << ": " << s.error().Message();
      // Only rows without an error text have a check; calling the empty function of an error row
      // would throw.
      c.check(r);
    } else {
      ASSERT_FALSE(s) << c.json;
      EXPECT_NE(s.error().Message().find(c.error), std::string::npos) << c.json << " -> " << s.error().Message();
      EXPECT_EQ(r.Text, "before") << "a failed decode leaves the record untouched: " << c.json;
    }
  }
}

TEST(JsonTextTest, NaturalTextFormFollowsTheTable) {
  Rec r;
  r.ID = 5;
  r.Text = "hi";
  r.Tags = {"a", "b"};
  r.Texts = {{"k", "v"}};
  r.Nested.Name = "n";
  r.When = Timestamp::FromUnix(0, 0, 0);
  // Values appear in field order without names. Flags for JSON do not count here: the zero Flag is
  // printed although omit_empty drops it from the JSON, and the id is a plain number.
  EXPECT_EQ(V(r), "{5 hi 1970-01-01 00:00:00 +0000 UTC map[] map[k:v] [a b] {0 n} false 0 0 0}");
  EXPECT_EQ(V(std::vector<int>{1, 2, 3}), "[1 2 3]");
  EXPECT_EQ(V(std::optional<int>{}), "<nil>");
  EXPECT_EQ(Codec<Rec>::TsType(), "Rec");
  // The element type is put in parentheses, so that the brackets apply to the whole of it even
  // when it is a compound type such as a union.
  EXPECT_EQ(Codec<std::vector<Inner>>::TsType(), "(Inner)[]");
}

}  // namespace
}  // namespace orv
