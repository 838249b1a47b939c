/*
 * Runs the API client against a real HTTP server on the loopback address whose routes are scripted
 * by the test. The routes record what arrived or answer with a chosen status, and the test then
 * checks both the request as sent and the value or error the client made of the answer. Handlers
 * write into locals of the test, so those locals have to outlive the server. The client calls
 * block, which is why the recorded values can be read right after a call returns.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "installer/pubapi/client.h"
#include "net/loopback_server.h"

namespace orv::pubapi {
namespace {

using namespace std::chrono_literals;

// Owns a loopback server for the length of one test. The routes are registered while it starts,
// and Base() gives the address to hand to the client.
class ScriptedServer {
 public:
  explicit ScriptedServer(const std::function<void(httplib::Server&)>& routes)
      : server_(*net::LoopbackServer::Start({}, routes)) {}
  [[nodiscard]] std::string Base() const { return server_->Base(); }

 private:
  std::unique_ptr<net::LoopbackServer> server_;
};

// The rows cover a slash on both sides, on neither and on one side only. One is dropped in the
// first case and added in the second.
TEST(PubapiTest, UrlsJoinWithOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  };
  for (const Case& c : {Case{"https://api.example/", "/v1/x", "https://api.example/v1/x"},
                        Case{"https://api.example", "v1/x", "https://api.example/v1/x"},
                        Case{"https://api.example/", "v1/x", "https://api.example/v1/x"},
                        Case{"https://api.example", "/v1/x", "https://api.example/v1/x"}}) {
    EXPECT_EQ(Client(ClientOptions{.base_address = c.base}).getUrl(c.path), c.want);
  }
}

TEST(PubapiTest, RequestsCarryTokenPasswordAndEscapedNames) {
  // These are declared before the server, so they are destroyed after it and the handlers'
  // references stay valid.
  std::string seen_path, seen_body, seen_auth, seen_type;
  ScriptedServer srv([&](httplib::Server& s) {
    s.Post(R"(/v1/apps/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      // The target is the request path as it was sent, still escaped. The decoded path would hide
      // whether the branch name was escaped.
      seen_path = req.target;
      seen_body = req.body;
      seen_auth = req.get_header_value("Authorization");
      seen_type = req.get_header_value("Content-Type");
      if (req.path.ends_with("/manifest")) {
        // The manifest is JSON text stored inside a JSON string, so the client has to parse twice:
        // first the envelope, then the member's text. The package answer below has the same shape.
        res.set_content(
            R"({"manifestFile":"{\"version\":\"7\",\"files\":[{\"path\":\"a\",\"size\":1,\"checksum\":\"x\"}]}"})",
            "application/json");
      } else if (req.path.ends_with("/package")) {
        res.set_content(R"({"packageFile":"{\"id\":\"p1\",\"key\":\"ab\",\"files\":{}}"})", "application/json");
      } else {
        res.set_content(R"({"token":"dl-1"})", "application/json");
      }
    });
  });
  Client client(ClientOptions{.base_address = srv.Base() + "/"});
  // The slashes and the space in the branch name must be escaped, or the server would see extra
  // path segments. The dots may stay, since they do not fill a segment by themselves.
  auto manifest = client.GetBranchLatestVersionManifest("lease", "1", "beta/../x y", "");
  ASSERT_TRUE(manifest) << manifest.error().Message();
  EXPECT_EQ(manifest->Version, "7");
  ASSERT_EQ(manifest->Files.size(), 1U);
  EXPECT_EQ(seen_path, "/v1/apps/1/branches/beta%2F..%2Fx%20y/manifest");
  EXPECT_EQ(seen_body, R"({"password":""})") << "an empty password is still sent";
  EXPECT_EQ(seen_auth, "Bearer lease");
  EXPECT_EQ(seen_type, "application/json");

  auto package = client.GetBranchLatestVersionPackage("lease", "1", "main", "pw");
  ASSERT_TRUE(package);
  EXPECT_EQ(package->ID, "p1");
  EXPECT_EQ(package->Key, "ab");
  EXPECT_EQ(seen_body, R"({"password":"pw"})");

  auto token = client.GetBranchLatestVersionPackageDownloadToken("lease", "1", "main", "");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->Token, "dl-1");
  EXPECT_EQ(token->BaseAddress, "") << "a missing base address is no error";

  // Branches named like the dot segments reach the server as names, not as a shorter path.
  ASSERT_TRUE(client.GetBranchLatestVersionManifest("lease", "1", ".", ""));
  EXPECT_EQ(seen_path, "/v1/apps/1/branches/%2E/manifest");
  ASSERT_TRUE(client.GetBranchLatestVersionManifest("lease", "1", "..", ""));
  EXPECT_EQ(seen_path, "/v1/apps/1/branches/%2E%2E/manifest");
}

// The app id in the path carries the status the server should answer with, so one route serves the
// whole table.
TEST(PubapiTest, FailedAnswersBecomeApiErrors) {
  ScriptedServer srv([&](httplib::Server& s) {
    s.Post(R"(/v1/apps/(\d+)/branches/main/manifest)", [&](const httplib::Request& req, httplib::Response& res) {
      const int status = std::stoi(req.matches[1]);
      res.status = status;
      if (status == 404) {
        // A body that is not JSON still gives an ApiError: the type comes from the status and the
        // message stays empty.
        res.set_content("not json at all", "text/plain");
      } else if (status == 200) {
        res.set_content("{}", "application/json");  // no manifestFile member
      } else {
        res.set_content(R"({"error":"message )" + std::to_string(status) + R"("})", "application/json");
      }
    });
  });
  Client client(ClientOptions{.base_address = srv.Base()});
  struct Case {
    int status;
    const char* type;
    std::string message;
  };
  // Only 500 maps to "server"; 503 falls under "unknown" like 418. The 302 answer carries the same
  // kind of JSON body as the others, yet its message is expected to be empty.
  for (const Case& c :
       {Case{400, "input", "message 400"}, Case{401, "auth", "message 401"}, Case{403, "auth", "message 403"},
        Case{404, "notfound", ""}, Case{418, "unknown", "message 418"}, Case{500, "server", "message 500"},
        Case{503, "unknown", "message 503"}, Case{302, "unknown", ""}}) {
    auto r = client.GetBranchLatestVersionManifest("t", std::to_string(c.status), "main", "");
    ASSERT_FALSE(r) << c.status;
    const auto* e = r.error().As<ApiError>();
    // The assertion ends the test here, before a null pointer is read below.
    ASSERT_NE(e, nullptr) << c.status;
    EXPECT_EQ(e->Type, c.type) << c.status;
    EXPECT_EQ(e->StatusCode, c.status);
    EXPECT_EQ(r.error().Message(), c.message) << "the text is the message alone";
  }
  auto empty = client.GetBranchLatestVersionManifest("t", "200", "main", "");
  ASSERT_FALSE(empty) << "a missing manifestFile is empty text, which is no manifest";
  // The request itself succeeded with 200, so the failure comes from reading the content and is
  // not an ApiError.
  EXPECT_EQ(empty.error().As<ApiError>(), nullptr);
}

// The handler stalls for 1500 ms against a limit of 300 ms, so the limit always ends the call
// first.
TEST(PubapiTest, StalledServerFailsAfterTheTimeLimit) {
  ScriptedServer srv([&](httplib::Server& s) {
    s.Post(R"(/v1/apps/1/branches/main/download)", [&](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("{}", "application/json");
    });
  });
  ClientOptions opts{.base_address = srv.Base()};
  opts.transport.overall_timeout = 300ms;  // the real limit is 30 s; the rule is the same
  auto r = Client(opts).GetBranchLatestVersionPackageDownloadToken("t", "1", "main", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("request failed: ")) << r.error().Message();
  // The timeout can still be recognised under the "request failed" text, so callers can test the
  // kind without matching words.
  EXPECT_TRUE(r.error().Is(ErrTimeout));
}

}  // namespace
}  // namespace orv::pubapi
