/*
 * Checks which proxy a request gets and how proxy failures read. The first tests call ChooseProxy
 * and NormalizeProxyAddress directly, with the environment handed in as a map. The later ones
 * store a setting with SetProxy and send HttpClient requests through small proxies running on
 * loopback inside the test. That setting is shared by the clients of the process, so the fixture
 * clears it after each test.
 */
#include "net/proxy.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <thread>

#include "net/http.h"
#include "net/loopback_server.h"
#include "net/sockets.h"

namespace orv::net {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// The returned function keeps a reference to `env`, so the map must outlive it. A missing name
// gives nullopt, which differs from a variable that is set but blank.
EnvLookup Lookup(const Env& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    // The map's std::less<> lets find take the string_view as it is; with the default comparator
    // this would not compile.
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

TEST(ProxyTest, TheEnvironmentNamesTheProxyPerScheme) {
  struct Case {
    const char* url;
    Env env;
    const char* address;  // "" for direct
    const char* origin;
  };
  const Case cases[] = {
      {"https://api.example/v1", {{"https_proxy", "http://p:1"}}, "http://p:1", "from https_proxy"},
      {"https://api.example/v1", {{"HTTPS_PROXY", "http://p:2"}}, "http://p:2", "from HTTPS_PROXY"},
      {"https://api.example/v1",
       {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}},
       "http://low:1",
       "from https_proxy"},
      {"https://api.example/v1", {{"http_proxy", "http://p:1"}}, "", ""},
      {"http://cdn.example/c", {{"https_proxy", "http://p:1"}}, "", ""},
      {"http://cdn.example/c", {{"http_proxy", "http://p:3"}}, "http://p:3", "from http_proxy"},
      // Upper case too, but never in a CGI program, where a request's
      // "Proxy:" header becomes HTTP_PROXY.
      {"http://cdn.example/c", {{"HTTP_PROXY", "http://p:4"}}, "http://p:4", "from HTTP_PROXY"},
      {"http://cdn.example/c", {{"HTTP_PROXY", "http://evil:4"}, {"REQUEST_METHOD", "GET"}}, "", ""},
      {"http://cdn.example/c", {{"all_proxy", "socks5h://s:1080"}}, "socks5h://s:1080", "from all_proxy"},
      {"HTTPS://api.example/v1", {{"ALL_PROXY", "socks5://s:1080"}}, "socks5://s:1080", "from ALL_PROXY"},
      {"https://api.example/v1", {{"https_proxy", "  "}, {"all_proxy", "http://a:1"}}, "http://a:1", "from all_proxy"},
      {"https://api.example/v1", {{"https_proxy", "proxy.corp:3128"}}, "http://proxy.corp:3128", "from https_proxy"},
      {"https://api.example/v1", {}, "", ""},
  };
  for (const Case& c : cases) {
    // The label shows only the first variable in map order, and upper case sorts first. The
    // empty() test keeps begin() from being dereferenced on an empty map.
    SCOPED_TRACE(c.url + std::string(" ") + (c.env.empty() ? "" : c.env.begin()->first));
    auto choice = ChooseProxy(c.url, {}, Lookup(c.env));
    ASSERT_TRUE(choice) << choice.error().Message();
    EXPECT_EQ(choice->address, c.address);
    EXPECT_EQ(choice->origin, c.origin);
  }
}

// The login stays in `address`, where it is needed, while `shown` and the error texts must leave
// the password out.
TEST(ProxyTest, EnvironmentDetailsAndErrorsKeepPasswordsOut) {
  const Env env{{"https_proxy", "http://me:s3cret@p:8080"}, {"NO_PROXY", "localhost,.corp"}};
  auto login = ChooseProxy("https://a/", {}, Lookup(env));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->address, "http://me:s3cret@p:8080") << "libcurl reads the login from the address";
  EXPECT_TRUE(login->has_login);
  EXPECT_EQ(login->shown, "http://p:8080");
  EXPECT_EQ(login->no_proxy, "localhost,.corp");

  // One unsupported scheme with a login, one login with no host after it, and one unsupported
  // scheme without a login. The error has to name the variable but not repeat the password.
  for (const char* value : {"ftp://me:s3cret@p:21", "http://me:s3cret@", "gopher://p"}) {
    SCOPED_TRACE(value);
    const Env bad{{"https_proxy", value}};
    auto r = ChooseProxy("https://a/", {}, Lookup(bad));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("in https_proxy"), std::string::npos) << r.error().Message();
    EXPECT_EQ(r.error().Message().find("s3cret"), std::string::npos) << r.error().Message();
  }
}

// no_proxy is "*" here, which would exempt every host if it applied, and one URL is on loopback.
// Both must still get the setting's proxy.
TEST(ProxyTest, TheSettingWinsForEveryHost) {
  const Env env{{"https_proxy", "http://env:1"}, {"http_proxy", "http://env:1"}, {"no_proxy", "*"}};
  const ProxySetting setting{.address = "socks5://set:1080", .user = "u", .password = "p", .origin = "set in X"};
  for (const char* url : {"https://api.example/", "http://127.0.0.1:9/x"}) {
    auto choice = ChooseProxy(url, setting, Lookup(env));
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->address, "socks5://set:1080");
    EXPECT_EQ(choice->no_proxy, "") << "the environment's exceptions are not the setting's";
    EXPECT_EQ(choice->user, "u");
    EXPECT_EQ(choice->password, "p");
    EXPECT_EQ(choice->origin, "set in X");
  }
}

// Blank text is accepted and becomes "", meaning no proxy. Otherwise blanks around the address and
// the trailing slash go, and scheme and host turn lower case; the port is optional.
TEST(ProxyTest, SettingAddressesHaveOneForm) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: refused with a text holding `error`
    const char* error;
  };
  const Case cases[] = {
      {"", "", nullptr},
      {"  ", "", nullptr},
      {" HTTP://Proxy.Example:3128/ ", "http://proxy.example:3128", nullptr},
      {"https://proxy.example", "https://proxy.example", nullptr},
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080", nullptr},
      {"proxy.example:3128", nullptr, "must begin with http://, https:// or socks5://"},
      {"socks4://p:1080", nullptr, "must begin with"},
      {"ftp://p", nullptr, "must begin with"},
      {"http://me:pw@p:3128", nullptr, "in their own fields"},
      {"http://me@p:3128", nullptr, "in their own fields"},
      {"http://p:3128/path", nullptr, "without a path"},
      {"http://p:3128/?a=1", nullptr, "without a path"},
      {"http://p:99999", nullptr, "does not read as an address"},
      {"http://", nullptr, "does not read as an address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = NormalizeProxyAddress(c.text);
    // The test is for nullptr, not for empty text, because "" is a valid expected result.
    if (c.want != nullptr) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, c.want);
    } else {
      // `*r` is evaluated only when the assertion fails, which is exactly when `r` holds a value.
      ASSERT_FALSE(r) << *r;
      EXPECT_NE(r.error().Message().find(c.error), std::string::npos) << r.error().Message();
    }
  }
}

// A forward proxy that wants "u"/"p" and answers for every address itself.
struct FakeProxy {
  // Declared before `server`, so it exists before a handler can run and is destroyed after the
  // server object. Only requests with the right login are recorded.
  std::vector<std::string> targets;
  // The handlers capture `this`, so a FakeProxy must stay where it was built.
  std::unique_ptr<LoopbackServer> server = std::move(*LoopbackServer::Start({}, [this](httplib::Server& s) {
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Proxy-Authorization") != "Basic dTpw") {
        res.status = 407;
        res.set_header("Proxy-Authenticate", "Basic realm=\"test\"");
        return;
      }
      targets.push_back(req.method + " " + req.path);
      res.set_content("through the proxy", "text/plain");
    };
    s.Get(".*", handler);
    s.Post(".*", handler);
  }));
};

class ProcessProxyTest : public ::testing::Test {
 protected:
  // Without this, the next test would inherit the address of a proxy that is already gone.
  void TearDown() override { SetProxy({}); }
};

TEST_F(ProcessProxyTest, EveryClientGoesThroughTheSetProxyWithItsLogin) {
  FakeProxy proxy;
  SetProxy({.address = proxy.server->Base(), .user = "u", .password = "p", .origin = "set in Game Settings"});
  // Addresses on loopback where nothing answers: only the proxy can.
  HttpClient api;               // a client made before the change
  HttpClient cdn(Transport{});  // and one with other transport settings
  auto got = api.Do({.method = "POST", .url = "http://127.0.0.2:9/v1/auth/login", .body = "{}"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->body, "through the proxy");
  ASSERT_TRUE(cdn.Do({.url = "http://127.0.0.3:9/chunks/a.zpk"}));
  EXPECT_EQ(proxy.targets,
            (std::vector<std::string>{"POST http://127.0.0.2:9/v1/auth/login", "GET http://127.0.0.3:9/chunks/a.zpk"}));

  SetProxy({});
  // The fake proxy is now addressed as an ordinary server. The request carries no proxy login, so
  // the handler answers 407, and that arrives as a normal status, not an error.
  auto direct = api.Do({.url = proxy.server->Base() + "/direct"});
  ASSERT_TRUE(direct) << "an empty setting goes direct here, with no proxy in the environment";
  EXPECT_EQ(direct->status, 407) << "a 407 without a proxy in use is the server's answer";
}

TEST_F(ProcessProxyTest, AWrongProxySaysWhichOneAndWhy) {
  FakeProxy proxy;
  HttpClient client;
  struct Case {
    ProxySetting setting;
    std::string want;
  };
  const Case cases[] = {
      {{.address = proxy.server->Base(), .origin = "set in Game Settings"},
       "the proxy " + proxy.server->Base() + " (set in Game Settings) asks for a user name and password (status 407)"},
      {{.address = proxy.server->Base(), .user = "u", .password = "wrong", .origin = "set in Game Settings"},
       "the proxy " + proxy.server->Base() + " (set in Game Settings) refused its user name and password (status 407)"},
      {{.address = "http://127.0.0.1:1", .origin = "set in Game Settings"},
       "cannot reach the proxy http://127.0.0.1:1 (set in Game Settings): Couldn't connect to server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.address + " " + c.setting.user);
    // The same client serves all the cases, so each new setting has to take effect on a client
    // that already exists.
    SetProxy(c.setting);
    auto r = client.Do({.url = "http://127.0.0.2:9/v1/user"});
    ASSERT_FALSE(r) << r->status;
    EXPECT_TRUE(r.error().Is(ErrTransport));
    // rfind with position 0 is a prefix test: the text may go on after `want`.
    EXPECT_EQ(r.error().Message().rfind("Get \"http://127.0.0.2:9/v1/user\": " + c.want, 0), 0) << r.error().Message();
    EXPECT_EQ(r.error().Message().find("wrong"), std::string::npos) << "no password in texts";
  }
  // The handler returns before recording when the login is missing or wrong, so an empty list
  // shows that no request got past it.
  EXPECT_TRUE(proxy.targets.empty());
}

// A SOCKS5 proxy for one connection: it takes the greeting and the connect
// request, records the target, and answers "connection refused".
class RefusingSocks5 {
 public:
  // Port 0 lets the system pick a free port, which LocalAddress then reads back. The thread starts
  // last, once the listener and port_ are ready.
  RefusingSocks5() : listener_(std::move(*sockets::ListenLoopback(0, 4))) {
    std::string ip;
    sockets::LocalAddress(listener_.Get(), ip, port_);
    thread_ = std::jthread([this] { Serve(); });
  }
  [[nodiscard]] std::string Address() const { return "socks5://127.0.0.1:" + std::to_string(port_); }
  // "ip:port" asked for; read after the request ended.
  std::string Target() {
    // Joining makes target_ complete before it is read. It also means one call per object, since
    // joining a second time throws.
    thread_.join();
    return target_;
  }

 private:
  void Serve() {
    const sockets::UniqueSocket c = sockets::Accept(listener_.Get(), 5000);
    if (!c.Valid()) return;
    // Gives exactly n bytes or an empty string, so the callers detect a short read by size.
    const auto read = [&](size_t n) {
      std::string b(n, '\0');
      return sockets::ReceiveAll(c.Get(), b) == static_cast<std::ptrdiff_t>(n) ? b : std::string();
    };
    const std::string hello = read(2);
    // The second byte counts the method bytes that follow: 05 01 means one more to read. A count
    // of 0 reads as empty and ends the exchange. The unsigned cast keeps counts above 127 from
    // turning negative.
    if (hello.size() != 2 || hello[0] != 5 || read(static_cast<unsigned char>(hello[1])).empty()) return;
    (void)sockets::Send(c.Get(), std::string("\x05\x00", 2));
    const std::string head = read(4);
    if (head.size() != 4 || head[3] != 1) return;  // an IPv4 address
    const std::string addr = read(6);
    if (addr.size() != 6) return;
    const auto byte = [&](int i) { return static_cast<unsigned char>(addr[static_cast<size_t>(i)]); };
    target_ = fmt::format("{}.{}.{}.{}:{}", byte(0), byte(1), byte(2), byte(3), byte(4) * 256 + byte(5));
    (void)sockets::Send(c.Get(), std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  }

  sockets::UniqueSocket listener_;
  int port_ = 0;
  std::string target_;
  // Declared last, so it is destroyed and joined first, while the listener and target_ that Serve
  // uses still exist.
  std::jthread thread_;
};

// The message is checked only up to "failed: ", which leaves the wording of the reason open.
TEST_F(ProcessProxyTest, ASocksProxyIsAskedForTheHostAndItsRefusalNamed) {
  RefusingSocks5 socks;
  SetProxy({.address = socks.Address(), .origin = "set in Game Settings"});
  HttpClient client;
  auto r = client.Do({.url = "http://127.0.0.2:9/v1/user"});
  ASSERT_FALSE(r);
  EXPECT_EQ(socks.Target(), "127.0.0.2:9");
  EXPECT_EQ(
      r.error().Message().rfind(
          "Get \"http://127.0.0.2:9/v1/user\": the proxy " + socks.Address() + " (set in Game Settings) failed: ", 0),
      0)
      << r.error().Message();
}

}  // namespace
}  // namespace orv::net
