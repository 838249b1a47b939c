/*
 * Checks the API records in three forms: the JSON they are written as, the records read back from
 * JSON, and the plain text that V gives. Writing goes through Enc and compares whole strings, so
 * key order and spacing count. Reading goes through DecodeJsonAs, which returns a new record, or
 * DecodeJson, which fills one the caller holds. JSONInt64Slice is also driven through its own read
 * and write methods. The tests share no state, so they can run in any order.
 */
#include "api/records.h"

#include <gtest/gtest.h>

namespace orv::api {
namespace {

// A failed encoding is reported without ending the test and gives an empty string, so the
// remaining rows of the table are still compared.
template <class T>
std::string Enc(const T& v) {
  auto s = EncodeJson(v);
  EXPECT_TRUE(s) << s.error().Message();
  return s ? *s : std::string();
}

TEST(RecordsTest, WireFormsFollowTheFieldTables) {
  // The half second must come out as ".5", with its trailing zeros dropped, while the whole second
  // below is written with no fraction at all.
  const Timestamp t = Timestamp::FromUnix(1'700'000'000, 500'000'000);
  const Timestamp whole = Timestamp::FromUnix(1'700'000'000);
  // RawJson text goes into the output as it stands: "64" becomes the bare number 64 and the mods
  // value stays an array.
  Server server{
      9, 1, 42, "EU 1", ServerRegionEUCentral, {{"maxPlayers", RawJson{"64"}}, {"mods", RawJson{R"(["a"])"}}}, whole};
  // Metadata values are plain strings, unlike the server's config, so "3" keeps its quotes when
  // written.
  ServerSession session{"1", "42", "9", "s-1", "EU 1", ServerRegionAUEast, {{"playerCount", "3"}}};
  ClientListServerQueueState queued;
  queued.Accepted = {1, 42, 9, "EU 1", 100, 200, "10.0.0.1:7777"};
  queued.Pending.push_back({1, 42, 10, "EU 2", 5, 2});

  // Each pair holds the encoded text, then the text wanted. The default-made records show what
  // happens to empty fields: Branch keeps appAddonIds as [], the queue state drops pending but
  // still writes accepted, and UpdateUserProps writes just the fields that were set.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Enc(User{42, "Ada", "ada@example.com", 0, -7, t}),
       R"({"id":"42","displayName":"Ada","primaryEmail":"ada@example.com","steamId":"0","discordId":"-7","createdDate":"2023-11-14T22:13:20.5Z"})"},
      {Enc(User{}),
       R"({"id":"0","displayName":"","primaryEmail":"","steamId":"0","discordId":"0","createdDate":"0001-01-01T00:00:00Z"})"},
      {Enc(UserEmail{"a@b.c", 42, true}), R"({"email":"a@b.c","userId":"42","isValidated":true})"},
      {Enc(Publisher{1, "Orvanta"}), R"({"id":"1","name":"Orvanta"})"},
      {Enc(CreateUserProps{"a@b.c", "Ada", "pw"}), R"({"email":"a@b.c","displayName":"Ada","password":"pw"})"},
      {Enc(UpdateUserProps{.DisplayName = "Ada"}), R"({"displayName":"Ada"})"},
      {Enc(UpdateUserProps{.OldPassword = "o", .NewPassword = "n", .SteamID = 5}),
       R"({"oldPassword":"o","newPassword":"n","steamId":"5"})"},
      {Enc(AppAddon{3, 1, "Soundtrack"}), R"({"id":"3","appId":"1","name":"Soundtrack"})"},
      {Enc(Branch{1, "beta", true, 1234, {5, 6}, whole}),
       R"({"appId":"1","name":"beta","hasPassword":true,"versionId":"1234","appAddonIds":["5","6"],"updatedDate":"2023-11-14T22:13:20Z"})"},
      {Enc(Branch{}),
       R"({"appId":"0","name":"","hasPassword":false,"versionId":"0","appAddonIds":[],"updatedDate":"0001-01-01T00:00:00Z"})"},
      {Enc(Version{7, 1, "pkg-7", {"stable"}, whole, whole}),
       R"({"id":"7","appId":"1","packageId":"pkg-7","tags":["stable"],"createdDate":"2023-11-14T22:13:20Z","updatedDate":"2023-11-14T22:13:20Z"})"},
      {Enc(CreateBranchProps{"beta", ""}), R"({"name":"beta","password":""})"},
      {Enc(server),
       R"({"id":"9","appId":"1","ownerUserId":"42","label":"EU 1","region":4,"config":{"maxPlayers":64,"mods":["a"]},"createdDate":"2023-11-14T22:13:20Z"})"},
      {Enc(CreateServerProps{"EU 1", ServerRegionNAWest, {}}), R"({"label":"EU 1","region":0,"config":{}})"},
      {Enc(session),
       R"({"appId":"1","ownedUserId":"42","serverId":"9","sessionId":"s-1","label":"EU 1","region":8,"metadata":{"playerCount":"3"}})"},
      {Enc(queued),
       R"({"accepted":{"appID":"1","userId":"42","serverId":"9","serverLabel":"EU 1","joinAt":100,"acceptedAt":200,"serverConnectionString":"10.0.0.1:7777"},"pending":[{"appID":"1","userId":"42","serverId":"10","serverLabel":"EU 2","serverQueueSize":5,"serverQueuePosition":2}]})"},
      {Enc(ClientListServerQueueState{}),
       R"({"accepted":{"appID":"0","userId":"0","serverId":"0","serverLabel":"","joinAt":0,"acceptedAt":0,"serverConnectionString":""}})"},
      {Enc(Authorization{"user", "42", "A", "R"}),
       R"({"scope":"user","scopeId":"42","accessToken":"A","refreshToken":"R"})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(RecordsTest, WireFormsReadBack) {
  // The offset must be taken off: 22:13:20.25 at +01:00 is 21:13:20.25 UTC, which is 1,700,000,000
  // - 3,600 = 1,699,996,400 seconds and 250,000,000 nanoseconds.
  auto branch = DecodeJsonAs<Branch>(
      R"({"appId":"1","name":"beta","hasPassword":true,"versionId":"1234","appAddonIds":["5","-6"],"updatedDate":"2023-11-14T22:13:20.25+01:00"})");
  ASSERT_TRUE(branch) << branch.error().Message();
  EXPECT_EQ(branch->VersionID, 1234);
  EXPECT_EQ(branch->AppAddonIDs, (JSONInt64Slice{5, -6}));
  EXPECT_EQ(branch->UpdatedDate, Timestamp::FromUnix(1'699'996'400, 250'000'000));

  // Most fields are left out here, and that is no error. The nested config value is kept as JSON
  // text, not taken apart.
  auto server = DecodeJsonAs<Server>(R"({"id":"9","region":3,"config":{"a":{"b":[1,null]}}})");
  ASSERT_TRUE(server) << server.error().Message();
  EXPECT_EQ(server->Region, ServerRegionEUWest);
  EXPECT_EQ(server->Config.at("a").text, R"({"b":[1,null]})");

  // A null id reads as zero and does not stop the fields after it from being read.
  auto nulls = DecodeJsonAs<User>(R"({"id":null,"steamId":"12"})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->ID, 0);
  EXPECT_EQ(nulls->SteamID, 12);

  // The id "1" is valid and comes before the bad steamId, yet user.ID must still be 0: a failed
  // decode leaves the caller's record untouched.
  User user{.DisplayName = "kept"};
  auto bare = DecodeJson(R"({"id":"1","steamId":76561198000000000})", user);
  ASSERT_FALSE(bare) << "an id string must not arrive as a bare number";
  EXPECT_EQ(user.DisplayName, "kept");
  EXPECT_EQ(user.ID, 0);
  EXPECT_FALSE(DecodeJsonAs<User>(R"({"id":"abc"})"));

  // Text that is no number gives 0, so a caller can't tell it from a real scope id of 0.
  EXPECT_EQ(Authorization{.ScopeID = "42"}.ScopeIDInt64(), 42);
  EXPECT_EQ(Authorization{.ScopeID = "nope"}.ScopeIDInt64(), 0);
}

TEST(RecordsTest, Int64SliceWritesAndReadsDecimalStrings) {
  JSONInt64Slice ids;
  EXPECT_EQ(*ids.ToString(), "[]");
  ids.Add(1);
  // The last value is the largest int64_t, so the round trip also covers the upper limit.
  ids.AddMultiple(-2, 9'223'372'036'854'775'807LL);
  EXPECT_EQ(*ids.MarshalJSON(), R"(["1","-2","9223372036854775807"])");
  EXPECT_EQ(ids.ToInt64Slice(), (std::vector<int64_t>{1, -2, 9'223'372'036'854'775'807LL}));

  // Starts with a 7 to show that reading replaces the old content instead of adding to it; null
  // then empties the list.
  JSONInt64Slice read{7};
  ASSERT_TRUE(read.UnmarshalJSON(R"(["3","-4"])"));
  EXPECT_EQ(read.ToInt64Slice(), (std::vector<int64_t>{3, -4}));
  ASSERT_TRUE(read.UnmarshalJSON("null"));
  EXPECT_TRUE(read.ToInt64Slice().empty());

  struct Case {
    std::string json, prefix;
  };
  for (const Case& c : std::vector<Case>{
           {"[1]", "failed to unmarshal string slice: "},
           {R"({"a":"1"})", "failed to unmarshal string slice: "},
           {R"(["1","x"])", R"(failed to parse string "x" to int64: parsing "x": invalid syntax)"},
           {R"(["99999999999999999999"])", R"(failed to parse string "99999999999999999999" to int64: parsing)"},
       }) {
    // In the third case "1" parses before "x" fails, so a read that stored numbers as it went
    // would lose the 8 and 9.
    JSONInt64Slice kept{8, 9};
    auto s = kept.UnmarshalJSON(c.json);
    ASSERT_FALSE(s) << c.json;
    EXPECT_TRUE(s.error().Message().starts_with(c.prefix)) << s.error().Message();
    EXPECT_EQ(kept, (JSONInt64Slice{8, 9})) << "a failed read leaves the list as it was";
  }
}

TEST(RecordsTest, NaturalTextForm) {
  // Values are printed without field names, and ids appear as bare numbers here, not as the quoted
  // strings of the JSON form.
  EXPECT_EQ(V(Publisher{1, "Orvanta"}), "{1 Orvanta}");
  EXPECT_EQ(V(std::vector<UserEmail>{{"a@b.c", 42, true}}), "[{a@b.c 42 true}]");
  EXPECT_EQ(V(JSONInt64Slice{1, -2}), "[1 -2]");
}

}  // namespace
}  // namespace orv::api
