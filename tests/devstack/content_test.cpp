// The publishing API, content delivery with its faults, the seeded demo
// content and the release feed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "base/digest.h"
#include "base/fs.h"
#include "base/strings.h"
#include "devstack/demo_content.h"
#include "devstack/wire.h"
#include "harness.h"
#include "installer/pubapi/records.h"
#include "packer/manifest.h"
#include "test_util/temp_dir.h"
#include "zpk/dechunk.h"

namespace orv::devstack {
namespace {

using namespace std::chrono_literals;

std::string Bearer(const std::string& token) { return "Bearer " + token; }
std::string PasswordBody(const std::string& pw) {
  return EncodeJson(pubapi::GetBranchLatestVersionManifestBody{pw}).value();
}

// What an installer learns about a branch before downloading.
struct BranchContent {
  packer::Manifest manifest;
  packer::Package package;
  std::string cdn;    // content-delivery base with "/v1"
  std::string token;  // download token
};

BranchContent Fetch(Harness& h, const std::string& lease, const std::string& branch, const std::string& pw = "") {
  BranchContent c;
  const std::string base = "/v1/apps/1/branches/" + branch;
  auto m = h.Call("POST", base + "/manifest", PasswordBody(pw), Bearer(lease))
               .As<pubapi::GetBranchLatestVersionManifestResponse>();
  EXPECT_TRUE(DecodeJson(m.ManifestFileContent, c.manifest));
  auto p = h.Call("POST", base + "/package", PasswordBody(pw), Bearer(lease))
               .As<pubapi::GetBranchLatestVersionPackageResponse>();
  EXPECT_TRUE(DecodeJson(p.PackageFileContent, c.package));
  auto d = h.Call("POST", base + "/download", PasswordBody(pw), Bearer(lease))
               .As<pubapi::GetBranchLatestVersionPackageDownloadTokenResponse>();
  c.cdn = d.BaseAddress;
  c.token = d.Token;
  return c;
}

std::string ChunkUrl(const BranchContent& c, const std::string& file) {
  return c.cdn + "/app_1_" + c.package.ID + "/" + file;
}

// Every file below `dir` with its SHA-1, by relative path.
std::map<std::string, std::string> TreeDigests(const std::string& dir, const std::string& rel = {}) {
  std::map<std::string, std::string> out;
  auto entries = ReadDir(rel.empty() ? dir : JoinPath(dir, rel));
  EXPECT_TRUE(entries);
  for (const auto& e : entries.value_or(std::vector<DirEntry>{})) {
    const std::string child = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.is_dir) {
      out.merge(TreeDigests(dir, child));
    } else {
      out[child] = Sha1FileHex(JoinPath(dir, child)).value_or("?");
    }
  }
  return out;
}

TEST(DevstackPublishingTest, LeaseAndBranchPasswordAreEnforced) {
  Harness h(true);
  api::Authorization player = h.SignIn(h.D().DemoPlayer());
  const std::string lease = h.Lease(player);
  struct Case {
    std::string branch;
    std::string auth;
    std::string body;
    int status;
    std::string error;
  };
  const std::string pl = Bearer(lease);
  const Case cases[] = {
      {"main", pl, PasswordBody(""), 200, ""},
      {"beta", pl, PasswordBody(""), 401, "branch password required"},
      {"beta", pl, PasswordBody("wrong"), 403, "invalid branch password"},
      {"beta", pl, PasswordBody("krelon-beta"), 200, ""},
      {"internal", pl, PasswordBody(""), 404, "branch not found"},  // publisher members only
      {"nope", pl, PasswordBody(""), 404, "branch not found"},
      {"main", "", PasswordBody(""), 401, "missing lease token"},
      {"main", Bearer(player.AccessToken), PasswordBody(""), 401, "invalid or expired lease token"},
      {"main", pl, "{}", 200, ""},
      {"main", pl, "[]", 400, ""},
  };
  for (const Case& c : cases) {
    for (const char* call : {"manifest", "package", "download"}) {
      Answer a = h.Call("POST", "/v1/apps/1/branches/" + c.branch + "/" + call, c.body, c.auth);
      EXPECT_EQ(a.status, c.status) << c.branch << " " << call << " " << c.body;
      if (c.status != 200) {
        EXPECT_FALSE(a.Error().empty()) << a.body;
        if (!c.error.empty()) {
          EXPECT_EQ(a.Error(), c.error);
        }
      }
    }
  }
  // A lease is bound to its app.
  EXPECT_EQ(h.Call("POST", "/v1/apps/2/branches/main/manifest", PasswordBody(""), pl).status, 404);

  // Publisher staff see the internal branch; the embedded texts are records.
  api::Authorization staff = h.SignIn(h.D().DemoStaff());
  BranchContent internal = Fetch(h, h.Lease(staff), "internal");
  EXPECT_EQ(internal.manifest.Version, "1.1.0");
  EXPECT_EQ(internal.package.Key.size(), 64U);
  EXPECT_EQ(internal.cdn, h.D().CdnBase() + "/v1");
  EXPECT_FALSE(internal.token.empty());

  h.Clock().Advance(2h);  // leases last an hour
  EXPECT_EQ(h.Call("POST", "/v1/apps/1/branches/main/manifest", PasswordBody(""), pl).status, 401);
}

TEST(DevstackContentTest, ChunksFromTheCdnRebuildTheDemoGame) {
  Harness h(true);
  BranchContent c = Fetch(h, h.Lease(h.SignIn(h.D().DemoPlayer())), "main");
  ASSERT_EQ(c.manifest.Version, "1.0.0");
  auto key_bytes = HexDecode(c.package.Key);
  ASSERT_TRUE(key_bytes && key_bytes->size() == 32);
  zpk::Key key{};
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());

  TempDir tmp;
  net::HttpClient http;
  int64_t downloaded = 0;
  for (const auto& [checksum, chunks] : c.package.Files) {
    for (const packer::PackageFileEntry& chunk : chunks) {
      auto res = http.Do({.url = ChunkUrl(c, chunk.File), .headers = {{"Authorization", "DLToken " + c.token}}});
      ASSERT_TRUE(res) << res.error().Message();
      ASSERT_EQ(res->status, 200) << chunk.File;
      ASSERT_EQ(Sha1Hex(res->body), chunk.Checksum);
      downloaded += static_cast<int64_t>(res->body.size());
      const std::string path = JoinPath(tmp.Path(), chunk.File);
      ASSERT_TRUE(WriteFile(path, res->body));
      for (const auto& entry : c.manifest.Files) {
        if (entry.Checksum == checksum) {
          ASSERT_TRUE(zpk::Dechunk(path, JoinPath(JoinPath(tmp.Path(), "game"), entry.Path), key));
        }
      }
    }
  }
  EXPECT_EQ(downloaded, c.package.Size);
  // Empty files have no chunks; an installer creates them.
  for (const auto& entry : c.manifest.Files) {
    if (entry.Size == 0) {
      ASSERT_TRUE(WriteFile(JoinPath(JoinPath(tmp.Path(), "game"), entry.Path), ""));
    }
  }
  EXPECT_EQ(TreeDigests(JoinPath(tmp.Path(), "game")), TreeDigests(h.D().DemoGameTree(1)));
  EXPECT_EQ(h.D().RequestCount(c.package.Files.begin()->second.front().File), 1);
}

TEST(DevstackContentTest, CdnRefusesMissingWrongAndForeignDownloadTokens) {
  Harness h(true);
  api::Authorization staff = h.SignIn(h.D().DemoStaff());
  const std::string lease = h.Lease(staff);
  BranchContent main = Fetch(h, lease, "main");
  BranchContent beta = Fetch(h, lease, "beta", "krelon-beta");
  const std::string file = main.package.Files.begin()->second.front().File;
  const std::string url = ChunkUrl(main, file);
  net::HttpClient http;
  auto get = [&](const std::string& u, const std::string& auth) {
    net::Request r{.url = u};
    if (!auth.empty()) r.headers.emplace_back("Authorization", auth);
    auto res = http.Do(r);
    EXPECT_TRUE(res);
    return res ? res->status : 0;
  };
  EXPECT_EQ(get(url, ""), 401);
  EXPECT_EQ(get(url, "Bearer " + main.token), 401);  // the scheme is DLToken
  EXPECT_EQ(get(url, "DLToken " + std::string(64, 'a')), 403);
  EXPECT_EQ(get(url, "DLToken " + beta.token), 403);  // issued for the other package
  EXPECT_EQ(get(main.cdn + "/app_1_" + main.package.ID + "/package.json", "DLToken " + main.token), 404);
  EXPECT_EQ(get(main.cdn + "/app_1_" + main.package.ID + "/nope.zpk", "DLToken " + main.token), 404);
  EXPECT_EQ(get(url, "DLToken " + main.token), 200);
  h.Clock().Advance(25h);
  EXPECT_EQ(get(url, "DLToken " + main.token), 403);
}

TEST(DevstackContentTest, InjectedFaultsHitTheNamedFileAsOftenAsAsked) {
  Harness h(true);
  BranchContent c = Fetch(h, h.Lease(h.SignIn(h.D().DemoPlayer())), "main");
  // The largest chunk, so that half a body is something.
  const packer::PackageFileEntry* chunk = nullptr;
  for (const auto& [sum, list] : c.package.Files) {
    for (const auto& e : list) {
      if (chunk == nullptr || e.Size > chunk->Size) chunk = &e;
    }
  }
  ASSERT_NE(chunk, nullptr);
  net::Transport quick = net::ApiTransport();
  quick.overall_timeout = 400ms;
  net::HttpClient http(quick);
  const net::Request req{.url = ChunkUrl(c, chunk->File), .headers = {{"Authorization", "DLToken " + c.token}}};
  enum class Outcome { kGood, kStatus, kBadBody, kTransportError };
  auto attempt = [&](int* status = nullptr) {
    auto res = http.Do(req);
    if (!res) return Outcome::kTransportError;
    if (status != nullptr) *status = res->status;
    if (res->status != 200) return Outcome::kStatus;
    return Sha1Hex(res->body) == chunk->Checksum ? Outcome::kGood : Outcome::kBadBody;
  };

  struct Case {
    Fault fault;
    Outcome first;
    int status;
  };
  const Case cases[] = {
      {{.kind = Fault::Kind::kStatus, .times = 2, .status = 503}, Outcome::kStatus, 503},
      {{.kind = Fault::Kind::kNotFound, .times = 1}, Outcome::kStatus, 404},
      {{.kind = Fault::Kind::kCorrupt, .times = 1}, Outcome::kBadBody, 200},
      {{.kind = Fault::Kind::kTruncate, .times = 1}, Outcome::kTransportError, 0},
      {{.kind = Fault::Kind::kStall, .times = 1}, Outcome::kTransportError, 0},
      {{.kind = Fault::Kind::kStallMidBody, .times = 1}, Outcome::kTransportError, 0},
      {{.kind = Fault::Kind::kNone, .times = 1, .latency = 50ms}, Outcome::kGood, 200},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.fault.kind));
    const int before = h.D().RequestCount(chunk->File);
    h.D().InjectFault(chunk->File, k.fault);
    for (int i = 0; i < k.fault.times; ++i) {
      int status = 0;
      EXPECT_EQ(attempt(&status), k.first);
      if (k.status != 0) {
        EXPECT_EQ(status, k.status);
      }
    }
    EXPECT_EQ(attempt(), Outcome::kGood);  // then the file comes through
    EXPECT_EQ(h.D().RequestCount(chunk->File), before + k.fault.times + 1);
  }

  // A lasting fault stays until cleared, and only hits its own file.
  h.D().InjectFault(chunk->File, Fault{.kind = Fault::Kind::kNotFound});
  EXPECT_EQ(attempt(), Outcome::kStatus);
  EXPECT_EQ(attempt(), Outcome::kStatus);
  h.D().ClearFaults();
  EXPECT_EQ(attempt(), Outcome::kGood);
}

TEST(DevstackContentTest, DemoVersionsDifferAsAnUpdateNeeds) {
  Harness h(true);
  api::Authorization staff = h.SignIn(h.D().DemoStaff());
  const std::string lease = h.Lease(staff);
  BranchContent v1 = Fetch(h, lease, "main");
  BranchContent v2 = Fetch(h, lease, "beta", "krelon-beta");
  ASSERT_EQ(v2.manifest.Version, "1.1.0");

  packer::ManifestDiff diff = packer::GetManifestDiff(v2.manifest.Files, v1.manifest.Files);
  auto paths = [](const std::vector<packer::ManifestFileEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.Path);
    std::ranges::sort(out);
    return out;
  };
  EXPECT_EQ(paths(diff.Added), (std::vector<std::string>{"data/maps/sunset-ridge.pak"}));
  EXPECT_EQ(paths(diff.Removed), (std::vector<std::string>{"data/legacy.pak"}));
  EXPECT_EQ(paths(diff.Modified), (std::vector<std::string>{"README.txt", kDemoGameExec, "config/settings.ini",
                                                            "data/world.pak", "orvanta-launcher.json"}));

  std::map<std::string, packer::ManifestFileEntry> files;
  for (const auto& e : v1.manifest.Files) files[e.Path] = e;
  EXPECT_EQ(files.at("data/empty.cfg").Size, 0);
  EXPECT_EQ(files.at("data/shared/copy-a.bin").Checksum, files.at("data/shared/copy-b.bin").Checksum);
  for (const char* image : {"appicon", "Hero", "Logo", "Banner", "Preview"}) {
    auto png = ReadFile(JoinPath(h.D().DemoGameTree(1), std::string("images/") + image + ".png"));
    ASSERT_TRUE(png) << image;
    EXPECT_TRUE(StartsWith(*png, "\x89PNG\r\n\x1a\n")) << image;
  }
  // The start profile names the demo game, which is a program.
  auto cfg = ReadFile(JoinPath(h.D().DemoGameTree(1), "orvanta-launcher.json"));
  ASSERT_TRUE(cfg);
  EXPECT_NE(cfg->find(std::string(R"("startExec": ")") + kDemoGameExec + "\""), std::string::npos);
  auto exe = Stat(JoinPath(h.D().DemoGameTree(1), kDemoGameExec));
  ASSERT_TRUE(exe);
  EXPECT_NE(exe->mode & S_IXUSR, 0U);
}

TEST(DevstackContentTest, PublishedVersionMovesItsBranch) {
  Harness h(true);
  TempDir src;
  ASSERT_TRUE(WriteFile(JoinPath(src.Path(), "a.txt"), "hello"));
  ASSERT_TRUE(MkdirAll(JoinPath(src.Path(), "sub"), 0755));
  ASSERT_TRUE(WriteFile(JoinPath(src.Path(), "sub/b.bin"), std::string(300'000, 'b')));
  auto v =
      h.D().PublishVersion({.source_dir = src.Path(), .version_label = "1.2.0", .tags = {"hotfix"}, .branch = "main"});
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->ID, 3);
  EXPECT_FALSE(h.D().PublishVersion({.source_dir = src.Path(), .version_label = "x", .branch = "nope"}));

  api::Authorization player = h.SignIn(h.D().DemoPlayer());
  BranchContent c = Fetch(h, h.Lease(player), "main");
  EXPECT_EQ(c.manifest.Version, "1.2.0");
  EXPECT_EQ(c.package.ID, v->PackageID);
  EXPECT_EQ(c.manifest.Files.size(), 2U);
  const std::string file = c.package.Files.begin()->second.front().File;
  net::HttpClient http;
  auto res = http.Do({.url = ChunkUrl(c, file), .headers = {{"Authorization", "DLToken " + c.token}}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(DevstackFeedTest, PublishedReleaseIsListedWithItsSha256AndSize) {
  Harness h;
  TempDir tmp;
  const std::string file = JoinPath(tmp.Path(), "orvanta-launcher");
  ASSERT_TRUE(WriteFile(file, "new launcher build"));
  ASSERT_TRUE(h.D().PublishRelease("1.0.2-alpha1", file));
  ASSERT_TRUE(h.D().AddReleaseFeedLine("# a comment line"));
  EXPECT_FALSE(h.D().PublishRelease("1.0", file));
  EXPECT_FALSE(h.D().PublishRelease("1.0.3", file, "../etc"));

  Answer feed =
      h.Call("GET", fmt::format("/orvantalauncher/{}/RELEASES", kReleasePlatform), std::nullopt, "", h.D().FeedBase());
  ASSERT_EQ(feed.status, 200);
  std::vector<std::string> lines;
  for (const auto& l : Split(feed.body, "\n")) {
    if (!l.empty() && l[0] != '#') lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 2U);  // the running launcher's own release, then ours
  EXPECT_TRUE(StartsWith(lines[0], "v1.0.1-alpha0 "));
  const std::vector<std::string> fields = Split(lines[1], " ");
  ASSERT_EQ(fields.size(), 4U);
  EXPECT_EQ(fields[0], "v1.0.2-alpha1");
  EXPECT_EQ(fields[1], Sha256Hex("new launcher build"));
  EXPECT_EQ(fields[3], "18");
  net::HttpClient http;
  auto got = http.Do({.url = fields[2]});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "new launcher build");
  EXPECT_NE(feed.body.find("# a comment line\n"), std::string::npos);
  // Only this system's feed: the other one's folder stays empty.
  const std::string_view other = kReleasePlatform == "windows-amd64" ? "linux-amd64" : "windows-amd64";
  EXPECT_EQ(
      h.Call("GET", fmt::format("/orvantalauncher/{}/RELEASES", other), std::nullopt, "", h.D().FeedBase()).status,
      404);
}

}  // namespace
}  // namespace orv::devstack
