// The Game Settings proxy end to end below the pages: the address in the
// settings file, its login in the system's keyring (a real daemon in a
// private session), and requests through a real proxy that wants that login.
#include <gtest/gtest.h>
#include <httplib.h>

#include "base/app_info.h"
#include "base/fs.h"
#include "game/proxy_login.h"
#include "net/http.h"
#include "net/loopback_server.h"
#include "services/game_settings/game_settings_service.h"
#include "test_util/temp_dir.h"
#include "test_util/tinyproxy.h"

namespace orv {
namespace {

class GameSettingsProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(proxy_.Started()) << proxy_.Failure();
    server_ = std::move(*net::LoopbackServer::Start({}, [](httplib::Server& s) {
      s.Get("/v1/user", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/json"); });
    }));
  }
  void TearDown() override {
    net::SetProxy({});
    (void)game::SaveProxyLogin(SystemCredentialStore(), "", "");
  }

  // The answer to one request of a fresh client, or the error's text.
  std::string Ask() {
    net::HttpClient client;
    auto r = client.Do({.url = server_->Base() + "/v1/user"});
    return r ? std::to_string(r->status) : r.error().Message();
  }

  Tinyproxy proxy_{Tinyproxy::Login{"rook", "s3cret"}};
  std::unique_ptr<net::LoopbackServer> server_;
  TempDir tmp_;
  game::GameSettingsStore store_{tmp_.Path()};
};

TEST_F(GameSettingsProxyTest, TheLoginStaysInTheKeyringAndEveryRequestUsesIt) {
  CredentialStore& keyring = SystemCredentialStore();
  {
    GameSettingsService page(store_, keyring);
    ASSERT_TRUE(page.SaveGameSettings(
        {.MaxDownloadSpeedKbps = 800, .Proxy = " HTTP://127.0.0.1:" + std::to_string(proxy_.Port()) + "/ "}));
    EXPECT_EQ(page.GetGameSettings().Proxy, proxy_.Address()) << "kept in its one form";
    EXPECT_EQ(page.GetProxyLogin()->User, "") << "no login yet";
    EXPECT_NE(Ask().find("asks for a user name and password (status 407)"), std::string::npos) << Ask();
    ASSERT_TRUE(page.SaveProxyLogin("rook", "s3cret"));
    EXPECT_EQ(Ask(), "200") << "the next request already has the login";
  }
  const std::string file = *ReadFile(store_.FilePath());
  EXPECT_EQ(file.find("rook"), std::string::npos) << file;
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
  EXPECT_EQ(keyring.Get(kAppId, game::kProxyPasswordKey).value_or("?"), "s3cret");

  // The next start, as main does it.
  net::SetProxy({});
  GameSettingsService next(store_, keyring);
  next.ApplyProxy();
  const int before = proxy_.Requests("/v1/user");
  EXPECT_EQ(Ask(), "200");
  EXPECT_EQ(proxy_.Requests("/v1/user"), before + 1) << proxy_.Log();
  EXPECT_EQ(*next.GetProxyLogin(), (game::ProxyLogin{.User = "rook", .HasPassword = true}))
      << "the page learns that a password is kept, never the password";

  // An empty password keeps the user's own, but is no password of another user.
  ASSERT_TRUE(next.SaveProxyLogin("rook", ""));
  EXPECT_EQ(Ask(), "200");
  ASSERT_TRUE(next.SaveProxyLogin("mara", ""));
  EXPECT_EQ(*next.GetProxyLogin(), (game::ProxyLogin{.User = "mara", .HasPassword = false}));
  // This proxy answers a wrong login with 401 (not 407), which only it can
  // tell from the server's own answer.
  EXPECT_EQ(Ask(), "401") << "the login without its password";

  // Without an address the keyring is not asked, and requests go direct.
  ASSERT_TRUE(next.SaveGameSettings({}));
  EXPECT_EQ(Ask(), "200");
  ASSERT_TRUE(next.SaveProxyLogin("", ""));
  EXPECT_TRUE(keyring.Get(kAppId, game::kProxyUserKey).error().Is(ErrCredentialNotFound));
  EXPECT_TRUE(keyring.Get(kAppId, game::kProxyPasswordKey).error().Is(ErrCredentialNotFound));
}

TEST_F(GameSettingsProxyTest, AddressesThatCannotBeAProxyAreRefusedAndTheFileStays) {
  GameSettingsService page(store_, SystemCredentialStore());
  ASSERT_TRUE(page.SaveGameSettings({.Proxy = proxy_.Address()}));
  for (const char* address : {"proxy.example:3128", "http://rook:s3cret@127.0.0.1:3128", "ftp://127.0.0.1"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(page.SaveGameSettings({.Proxy = address}));
    EXPECT_EQ(page.GetGameSettings().Proxy, proxy_.Address());
  }
  // A file edited by hand to hold a login is not read at all.
  ASSERT_TRUE(WriteFile(store_.FilePath(), R"({"Proxy":"http://rook:s3cret@127.0.0.1:3128"})"));
  EXPECT_EQ(page.GetGameSettings(), game::GameSettings{});
}

// https:// addresses go through a tunnel the proxy opens (CONNECT); when it
// will not, the text says so, not the TLS handshake that never began.
TEST(GameSettingsProxyTunnelTest, ARefusedTunnelIsNamed) {
  Tinyproxy login(Tinyproxy::Login{"rook", "s3cret"});
  Tinyproxy only443(std::nullopt, "ConnectPort 443\n");
  ASSERT_TRUE(login.Started()) << login.Failure();
  ASSERT_TRUE(only443.Started()) << only443.Failure();
  // Nothing listens there: only the proxy's answer can come back.
  const std::string url = "https://127.0.0.1:" + std::to_string(Tinyproxy::UnusedPort()) + "/v1/auth/login";
  struct Case {
    Tinyproxy* proxy;
    std::string want;
  };
  const Case cases[] = {
      {&login, "(set in Game Settings) asks for a user name and password (status 407)"},
      {&only443, "(set in Game Settings) refused the connection (status 403)"},
  };
  net::HttpClient client;
  for (const Case& c : cases) {
    net::SetProxy({.address = c.proxy->Address(), .origin = "set in Game Settings"});
    auto r = client.Do({.method = "POST", .url = url, .body = "{}"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("the proxy " + c.proxy->Address() + " " + c.want), std::string::npos)
        << r.error().Message();
    EXPECT_EQ(c.proxy->Requests("CONNECT 127.0.0.1"), 1) << c.proxy->Log();
  }
  net::SetProxy({});
}

}  // namespace
}  // namespace orv
