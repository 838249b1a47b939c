// The fixture of the whole-run tests against the devstack on loopback: a
// signed-in lease, the run's environment, and what the tests read back
// (phases, request counts, published content).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "devstack/devstack.h"
#include "installer/installer.h"
#include "net/http.h"
#include "test_util/devstack_suite.h"

namespace orv::installer {

using namespace std::chrono_literals;

struct LoginAnswer {
  std::string Scope, ScopeID, AccessToken, RefreshToken;
};
constexpr auto Describe(std::type_identity<LoginAnswer>) {
  return record("LoginAnswer", field("scope", &LoginAnswer::Scope), field("scopeId", &LoginAnswer::ScopeID),
                field("accessToken", &LoginAnswer::AccessToken), field("refreshToken", &LoginAnswer::RefreshToken));
}
struct TokenAnswer {
  std::string Token;
};
constexpr auto Describe(std::type_identity<TokenAnswer>) {
  return record("TokenAnswer", field("token", &TokenAnswer::Token));
}

// Every file below `root` as relative path -> content, the "orvanta" folder left out.
inline std::map<std::string, std::string> Tree(const std::string& root, const std::string& rel = "") {
  std::map<std::string, std::string> out;
  auto entries = ReadDir(JoinPath(root, rel));
  if (!entries) return out;
  for (const auto& e : *entries) {
    const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    if (rel.empty() && e.name == "orvanta") continue;
    if (e.is_dir) {
      out.merge(Tree(root, path));
    } else {
      out[path] = *ReadFile(JoinPath(root, path));
    }
  }
  return out;
}

class InstallTest : public DevstackSuite {
 protected:
  // Signs the demo player in and asks for the app's lease token, as the launcher does.
  static std::string LeaseToken() {
    net::HttpClient http;
    const auto player = stack_->DemoPlayer();
    auto login = http.Do({.method = "POST",
                          .url = stack_->ApiBase() + "/v1/auth/login",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = fmt::format(R"({{"email":"{}","password":"{}","rememberLogin":true}})", player.email,
                                              player.password)});
    EXPECT_TRUE(login && login->status == 200);
    auto auth = DecodeJsonAs<LoginAnswer>(login->body);
    EXPECT_TRUE(auth);
    auto lease = http.Do({.method = "POST",
                          .url = fmt::format("{}/v1/user/{}/apps/1/leases/token", stack_->ApiBase(), auth->ScopeID),
                          .headers = {{"Authorization", "Bearer " + auth->AccessToken}}});
    EXPECT_TRUE(lease && lease->status == 200);
    return DecodeJsonAs<TokenAnswer>(lease->body)->Token;
  }

  InstallerEnv Env() {
    InstallerEnv env;
    env.api.base_address = stack_->ApiBase();
    return env;
  }

  InstallConfig Config(const std::string& path, const std::string& branch = "main") {
    return InstallConfig{"1", branch, branch == "beta" ? "krelon-beta" : "", path, LeaseToken()};
  }

  // Runs to the end, collecting every snapshot the stream delivers.
  static std::vector<InstallState> Drain(Installer& inst, const StateStream& stream) {
    std::vector<InstallState> seen;
    while (auto s = stream->Receive()) seen.push_back(*s);
    inst.Wait();
    return seen;
  }

  // Runs to the end as a user would: every pause that follows an error is resumed.
  static std::vector<InstallState> DrainResuming(Installer& inst, const StateStream& stream) {
    std::vector<InstallState> seen;
    while (auto s = stream->Receive()) {
      seen.push_back(*s);
      if (s->State == kStatePaused) inst.Resume();
    }
    inst.Wait();
    return seen;
  }

  // The distinct states in the order they were first seen.
  static std::vector<std::string> Phases(const std::vector<InstallState>& seen) {
    std::vector<std::string> out;
    for (const auto& s : seen) {
      if (out.empty() || out.back() != s.State) out.push_back(s.State);
    }
    return out;
  }

  InstallState Install(const std::string& path, InstallerEnv env, InstallOptions options = {},
                       const std::string& branch = "main") {
    Installer inst(options, Config(path, branch), std::move(env));
    auto stream = inst.StartInstaller();
    EXPECT_TRUE(stream) << stream.error().Message();
    if (!stream) return {};
    auto seen = Drain(inst, *stream);
    return seen.empty() ? InstallState{} : seen.back();
  }

  // Every chunk of the package answers only after `latency`.
  static void SlowDown(const packer::Package& pkg, std::chrono::milliseconds latency) {
    for (const auto& [content, chunks] : pkg.Files) {
      for (const auto& c : chunks) stack_->InjectFault(c.File, devstack::Fault{.latency = latency});
    }
  }

  // Chunk request counts of every chunk file of the version's package.
  static std::map<std::string, int> Counts(const packer::Package& pkg) {
    std::map<std::string, int> out;
    for (const auto& [key, list] : pkg.Files) {
      for (const auto& c : list) out[c.File] = stack_->RequestCount(c.File);
    }
    return out;
  }

  // A chunk file of the main branch's package as the content delivery serves it.
  std::string FetchChunk(const packer::Package& pkg, const std::string& file) {
    pubapi::Client api(pubapi::ClientOptions{.base_address = stack_->ApiBase()});
    const std::string token = api.GetBranchLatestVersionPackageDownloadToken(LeaseToken(), "1", "main", "")->Token;
    net::HttpClient http;
    auto r = http.Do({.url = fmt::format("{}/v1/app_1_{}/{}", stack_->CdnBase(), pkg.ID, file),
                      .headers = {{"Authorization", "DLToken " + token}}});
    EXPECT_TRUE(r && r->status == 200);
    return r ? r->body : std::string();
  }

  // The manifest paths whose content the chunk file rebuilds.
  static std::vector<std::string> PathsOf(const std::string& content, const packer::Manifest& m) {
    std::vector<std::string> out;
    for (const auto& e : m.Files) {
      if (e.Checksum == content) out.push_back(e.Path);
    }
    return out;
  }

  packer::Manifest LatestManifest() {
    pubapi::Client api(pubapi::ClientOptions{.base_address = stack_->ApiBase()});
    return *api.GetBranchLatestVersionManifest(LeaseToken(), "1", "main", "");
  }

  packer::Package LatestPackage(const std::string& branch = "main") {
    pubapi::Client api(pubapi::ClientOptions{.base_address = stack_->ApiBase()});
    return *api.GetBranchLatestVersionPackage(LeaseToken(), "1", branch, branch == "beta" ? "krelon-beta" : "");
  }

  // A published version whose content cut into the most chunks has its
  // second chunk damaged, yet listed with the damaged bytes' checksum: it
  // downloads and verifies, and only unpacking can tell. The content's other
  // chunks unpack fine.
  struct DamagedChunk {
    packer::Package published;
    packer::Manifest manifest;
    std::string content;
    std::string chunk;
    std::string bytes;
  };
  DamagedChunk PublishWithDamagedChunk(const std::string& label) {
    EXPECT_TRUE(
        stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = label, .branch = "main"}));
    DamagedChunk d{.published = LatestPackage(), .manifest = LatestManifest()};
    auto most = std::max_element(d.published.Files.begin(), d.published.Files.end(),
                                 [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    EXPECT_GT(most->second.size(), 1U);
    if (most->second.size() < 2) return d;
    d.content = most->first;
    d.chunk = most->second[1].File;
    d.bytes = FetchChunk(d.published, d.chunk);
    d.bytes[d.bytes.size() / 2] = static_cast<char>(d.bytes[d.bytes.size() / 2] ^ 0x5a);
    EXPECT_TRUE(stack_->ReplaceChunk(d.published.ID, d.chunk, d.bytes));
    return d;
  }
};

}  // namespace orv::installer
