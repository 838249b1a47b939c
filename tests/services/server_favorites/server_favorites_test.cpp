// Favourite servers in a real temporary data folder, signed in through a
// scripted account API whose sign-in names the user by the e-mail address.
#include <gtest/gtest.h>

#include "api/scripted_server.h"
#include "base/fs.h"
#include "services/server_favorites/server_favorites_service.h"
#include "test_util/log_capture.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

using testing::Json;
using testing::ScriptedServer;
using Ids = std::vector<std::string>;

// Stars and unstars servers through a ServerFavoritesService and checks both what it lists and
// what it leaves in the temporary folder. SignInAs decides whose favorites are meant: the scripted
// API cuts the user id out of the e-mail address, the client signs in with it, and the service
// names that user's JSON file after it. UserFile and FolderExists look at the disk without going
// through the service, and some tests plant a file there first. A test has to sign in before the
// service will list or change anything.
class ServerFavoritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = api::NewApiClient(srv_.Url());
    ASSERT_TRUE(api) << api.error().Message();
    api_ = std::move(*api);
  }
  // Signs in as the user whose id the scripted sign-in answers with.
  void SignInAs(const std::string& scope_id) {
    (void)api_->Client.Logout();
    ASSERT_TRUE(api_->Client.Login(scope_id + "@x.test", "pw", false));
  }
  // A failed listing is recorded as a test failure and comes back as {"?"}, so it cannot be
  // mistaken for an empty list.
  Ids List(ServerFavoritesService& svc, int64_t app_id = 1) {
    auto ids = svc.ListFavoriteServers(app_id);
    EXPECT_TRUE(ids) << ids.error().Message();
    return ids.value_or(Ids{"?"});
  }
  [[nodiscard]] std::string UserFile(const std::string& user) const {
    return tmp_.Path() + "/server-favorites/" + user + ".json";
  }
  // If the check itself fails it counts as "exists", so a test expecting no folder fails instead
  // of passing by accident.
  [[nodiscard]] bool FolderExists() const { return Exists(tmp_.Path() + "/server-favorites").value_or(true); }

  TempDir tmp_;
  ScriptedServer srv_{[](const httplib::Request& req, httplib::Response& res) {
    // The e-mail's local part is the scope id: "7@x.test" signs in user 7.
    const auto at = req.body.find('@');
    const auto start = req.body.find("\"email\":\"");
    std::string id =
        start == std::string::npos || at == std::string::npos ? "" : req.body.substr(start + 9, at - start - 9);
    Json(res, 200, R"({"scope":"user","scopeId":")" + id + R"(","accessToken":"A","refreshToken":""})");
  }};
  // Declared after srv_, so it is destroyed first, while the server it talks to is still up.
  std::unique_ptr<api::ApiClient> api_;
};

TEST_F(ServerFavoritesTest, StarsAreKeptAndSurviveARestart) {
  SignInAs("7");
  {
    ServerFavoritesService svc(*api_, tmp_.Path());
    EXPECT_EQ(List(svc), Ids{});
    // The second "101" must not add a second entry, and "0102" is stored as the number it parses
    // to, "102".
    for (const char* id : {"101", "104", "101", "0102"}) ASSERT_TRUE(svc.SetFavoriteServer(1, id, true)) << id;
    ASSERT_TRUE(svc.SetFavoriteServer(1, "104", false));
    ASSERT_TRUE(svc.SetFavoriteServer(1, "104", false)) << "removing twice is no error";
    ASSERT_TRUE(svc.SetFavoriteServer(2, "900", true));
    EXPECT_EQ(List(svc), (Ids{"101", "102"})) << "in the order added, once each, in serverId form";
    EXPECT_EQ(List(svc, 2), Ids{"900"});
  }
  // A second service on the same folder shares no memory with the first, so its answers have to
  // come from the file.
  ServerFavoritesService restarted(*api_, tmp_.Path());
  EXPECT_EQ(List(restarted), (Ids{"101", "102"}));
  EXPECT_EQ(List(restarted, 3), Ids{});
  EXPECT_EQ(ReadFile(UserFile("7")).value_or("?"),
            "{\n  \"apps\": {\n    \"1\": [\n      \"101\",\n      \"102\"\n    ],\n    \"2\": [\n      \"900\"\n    "
            "]\n  }\n}");

  ASSERT_TRUE(restarted.SetFavoriteServer(2, "900", false));
  EXPECT_EQ(ReadFile(UserFile("7")).value_or("?").find("\"2\""), std::string::npos) << "an emptied app leaves no key";
}

TEST_F(ServerFavoritesTest, EachUserHasTheirOwn) {
  // Built before anyone signs in and kept across user changes: the service has to look up the
  // current user on each call.
  ServerFavoritesService svc(*api_, tmp_.Path());
  SignInAs("7");
  ASSERT_TRUE(svc.SetFavoriteServer(1, "101", true));
  SignInAs("8");
  EXPECT_EQ(List(svc), Ids{});
  ASSERT_TRUE(svc.SetFavoriteServer(1, "102", true));
  // User 8 never starred 101. The removal still succeeds, and it must not reach into user 7's
  // file.
  ASSERT_TRUE(svc.SetFavoriteServer(1, "101", false));
  SignInAs("7");
  EXPECT_EQ(List(svc), Ids{"101"});
  SignInAs("8");
  EXPECT_EQ(List(svc), Ids{"102"});
}

TEST_F(ServerFavoritesTest, SignedOutIsRefusedAndWritesNothing) {
  ServerFavoritesService svc(*api_, tmp_.Path());
  auto list = svc.ListFavoriteServers(1);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Is(api::ErrNotAuthenticated));
  auto set = svc.SetFavoriteServer(1, "101", true);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Message(), "you are not authenticated");
  // A refused call must not even create the folder.
  EXPECT_FALSE(FolderExists());
}

TEST_F(ServerFavoritesTest, IdsThatAreNoNumbersNeverReachTheDisk) {
  struct Case {
    const char* server_id;
    const char* want;
  };
  SignInAs("7");
  ServerFavoritesService svc(*api_, tmp_.Path());
  // Two kinds of refusal: text that does not parse as a 64-bit number (twenty nines are too
  // large), and numbers that parse but are not positive.
  for (const Case& c : {Case{"abc", "parsing \"abc\": invalid syntax"}, Case{"", "parsing \"\": invalid syntax"},
                        Case{"../7", "parsing \"../7\": invalid syntax"},
                        Case{"99999999999999999999", "parsing \"99999999999999999999\": value out of range"},
                        Case{"0", "invalid server id \"0\""}, Case{"-5", "invalid server id \"-5\""}}) {
    auto s = svc.SetFavoriteServer(1, c.server_id, true);
    ASSERT_FALSE(s) << c.server_id;
    EXPECT_EQ(s.error().Message(), c.want);
  }
  EXPECT_FALSE(FolderExists());

  // The user id comes from the API's answer to the sign-in: outside input too.
  for (const char* user : {"../../escape", "0", "-1", ""}) {
    // The id becomes part of a file name, so "../../escape" taken as it stands would point outside
    // the favorites folder.
    SignInAs(user);
    auto s = svc.SetFavoriteServer(1, "101", true);
    EXPECT_FALSE(s) << user;
    EXPECT_FALSE(svc.ListFavoriteServers(1)) << user;
  }
  EXPECT_FALSE(FolderExists());
}

TEST_F(ServerFavoritesTest, DamagedFileMeansNoFavoritesUntilTheNextStar) {
  SignInAs("7");
  ServerFavoritesService svc(*api_, tmp_.Path());
  ASSERT_TRUE(MkdirAll(tmp_.Path() + "/server-favorites", 0755));
  for (const char* text : {"", "not json", R"({"apps":{"1":["10)", R"({"apps":{"1":"101"}})",
                           R"({"apps":{"1":["abc"]}})", R"({"apps":{"1":["0"]}})", R"({"apps":{"one":["101"]}})"}) {
    ASSERT_TRUE(WriteFile(UserFile("7"), text));
    // A new capture for each text, so a message logged for an earlier one cannot satisfy the
    // check.
    LogCapture log;
    EXPECT_EQ(List(svc), Ids{}) << text;
    EXPECT_NE(log.Text().find("reading the favorite servers from " + UserFile("7") + " failed"), std::string::npos)
        << text;
  }
  ASSERT_TRUE(svc.SetFavoriteServer(1, "103", true));
  EXPECT_EQ(List(svc), Ids{"103"}) << "the next star replaces the damaged file";

  // A file that cannot be read at all is not replaced: it may hold good data.
  ASSERT_TRUE(Remove(UserFile("7")));
  // A directory at the file's path makes reading fail without depending on file permissions.
  ASSERT_TRUE(MkdirAll(UserFile("7"), 0755));
  LogCapture log;
  EXPECT_EQ(List(svc), Ids{});
  EXPECT_FALSE(log.Text().empty());
  EXPECT_FALSE(svc.SetFavoriteServer(1, "104", true));
  EXPECT_TRUE(Stat(UserFile("7")).value_or(FileInfo{}).is_dir);
}

TEST_F(ServerFavoritesTest, AtMostFiveHundredPerUserAndApp) {
  SignInAs("7");
  ServerFavoritesService svc(*api_, tmp_.Path());
  // Writes the ids 1 to n directly instead of starring them one by one; n = 3 gives
  // {"apps":{"1":["1","2","3"]}}.
  auto file_with = [](size_t n) {
    std::string ids;
    for (size_t i = 1; i <= n; ++i) ids += (i > 1 ? "," : "") + ("\"" + std::to_string(i) + "\"");
    return R"({"apps":{"1":[)" + ids + "]}}";
  };
  ASSERT_TRUE(MkdirAll(tmp_.Path() + "/server-favorites", 0755));
  ASSERT_TRUE(WriteFile(UserFile("7"), file_with(kMaxFavoriteServers)));
  // The literal pins the value of kMaxFavoriteServers, which the error text below also spells out.
  ASSERT_EQ(List(svc).size(), 500U);

  auto over = svc.SetFavoriteServer(1, "501", true);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "at most 500 servers can be favorites");
  EXPECT_TRUE(svc.SetFavoriteServer(1, "500", true)) << "one already there is no addition";
  EXPECT_TRUE(svc.SetFavoriteServer(2, "501", true)) << "the bound is per application";
  // Removing one leaves 499, so 501 now fits and goes to the end of the list.
  ASSERT_TRUE(svc.SetFavoriteServer(1, "1", false));
  EXPECT_TRUE(svc.SetFavoriteServer(1, "501", true));
  EXPECT_EQ(List(svc).back(), "501");

  // With 501 ids the whole file is rejected; it is not cut down to the first 500.
  ASSERT_TRUE(WriteFile(UserFile("7"), file_with(kMaxFavoriteServers + 1)));
  EXPECT_EQ(List(svc), Ids{}) << "a file over the bound is damaged";
}

}  // namespace
}  // namespace orv
