// The publisher service on a scripted account API: version texts are parsed
// before anything is sent, and bodies go out as the API expects them.
#include <gtest/gtest.h>

#include "api/scripted_server.h"
#include "services/publisher/publisher_service.h"

namespace orv {
namespace {

using testing::Json;
using testing::ScriptedServer;

// Sends the publisher service's requests to a scripted server and compares method, path and body
// with the exact text expected. The fixture signs in before each test, and Sent leaves that login
// out because its path lies outside the publisher's. A test can therefore count just the requests
// that the service made.
class PublisherServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = api::NewApiClient(srv_.Url());
    ASSERT_TRUE(api) << api.error().Message();
    api_ = std::move(*api);
    ASSERT_TRUE(api_->Client.Login("staff@x.test", "pw", false));
  }
  std::vector<testing::SeenRequest> Sent() { return srv_.RequestsTo("/v1/publisher"); }

  // Anything without a scripted answer gets 204 and no body, which the create and update calls
  // accept as success. The server is declared before the client and so outlives it.
  ScriptedServer srv_{[](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/auth/login") {
      return Json(res, 200, R"({"scope":"user","scopeId":"7","accessToken":"A1","refreshToken":"R1"})");
    }
    if (req.path == "/v1/publisher/apps/1/versions/7") {
      return Json(res, 200, R"({"id":"7","appId":"1","packageId":"p7","tags":["1.1.0"]})");
    }
    if (req.path == "/v1/publisher/apps/1/versions/8") return Json(res, 404, R"({"error":"no such version"})");
    res.status = 204;
  }};
  std::unique_ptr<api::ApiClient> api_;
};

// Text that is no whole number, including empty text, fails with the parser's message and never
// reaches the server.
TEST_F(PublisherServiceTest, VersionTextIsParsedBeforeSending) {
  PublisherService svc(*api_);
  auto bad = svc.UpdateAppBranchVersion(1, "main", "1a");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "parsing \"1a\": invalid syntax");
  auto get = svc.GetAppVersion(1, "");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().Message(), "parsing \"\": invalid syntax");
  // This has to come before the valid update below, which does send a request.
  EXPECT_TRUE(Sent().empty());

  ASSERT_TRUE(svc.UpdateAppBranchVersion(1, "main", "1234"));
  ASSERT_EQ(Sent().size(), 1U);
  EXPECT_EQ(Sent()[0].method, "PATCH");
  EXPECT_EQ(Sent()[0].target, "/v1/publisher/apps/1/branches/main/version");
  // The parsed number goes out as a JSON string, not as a JSON number.
  EXPECT_EQ(Sent()[0].body, R"({"versionId":"1234"})");
}

TEST_F(PublisherServiceTest, GetAppVersionAndItsErrors) {
  PublisherService svc(*api_);
  auto v = svc.GetAppVersion(1, "7");
  ASSERT_TRUE(v) << v.error().Message();
  // The answer carries the ID as the text "7", and the service returns it as a number.
  EXPECT_EQ(v->ID, 7);
  EXPECT_EQ(v->PackageID, "p7");
  EXPECT_EQ(Sent().back().method + " " + Sent().back().target, "GET /v1/publisher/apps/1/versions/7");
  auto missing = svc.GetAppVersion(1, "8");
  ASSERT_FALSE(missing);
  // Status 404 becomes an error that Is can recognise, and its message joins a fixed prefix with
  // the error text from the answer's body.
  EXPECT_TRUE(missing.error().Is(api::ErrNotFound));
  EXPECT_EQ(missing.error().Message(), "not found error: no such version");
}

TEST_F(PublisherServiceTest, BranchBodies) {
  PublisherService svc(*api_);
  // An empty password is still written into the body as "" and not left out.
  ASSERT_TRUE(svc.CreateAppBranch(1, {.Name = "qa", .Password = ""}));
  // The space becomes %20 and the slash %2F, so the name stays one segment of the path. An
  // unescaped slash would split it in two and address something else.
  ASSERT_TRUE(svc.UpdateAppBranchPassword(1, "qa team/1", "s3cret"));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].method + " " + sent[0].target + " " + sent[0].body,
            R"(PUT /v1/publisher/apps/1/branches {"name":"qa","password":""})");
  EXPECT_EQ(sent[1].method + " " + sent[1].target + " " + sent[1].body,
            R"(PATCH /v1/publisher/apps/1/branches/qa%20team%2F1/password {"password":"s3cret"})");
}

}  // namespace
}  // namespace orv
