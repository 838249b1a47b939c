// A publishing server whose manifest names paths outside the install folder:
// the run must finish without creating, writing or deleting anything there.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "base/digest.h"
#include "base/fs.h"
#include "installer/installer.h"
#include "net/loopback_server.h"
#include "test_util/temp_dir.h"

namespace orv::installer {
namespace {

// Runs one install against a loopback server that answers three publishing requests with canned
// JSON, where three of the four manifest entries point outside the install folder. The install
// folder lies one level below the temporary directory, so "../" and absolute paths both land where
// the test can look. The run has to end successful and create the inside entry, while the
// neighbours stay absent or keep their bytes. The stream is read until it closes before the folder
// is examined.
TEST(HostileManifestTest, PathsLeavingTheFolderAreNeverTouched) {
  TempDir tmp;
  const std::string install = tmp.Path() + "/game";
  ASSERT_TRUE(WriteFile(tmp.Path() + "/precious.txt", "mine"));
  // Empty files need no chunks, so the manifest alone decides what is created.
  const std::string empty = Sha1Hex("");
  // The entry for precious.txt has the size of the four bytes on disk, "mine", but the digest of
  // "evil", so a run that followed the path would take the file for a damaged one.
  const std::string manifest =
      fmt::format(R"({{"version":"evil","files":[{{"path":"../escaped.txt","size":0,"checksum":"{0}"}},)"
                  R"({{"path":"{1}/absolute.txt","size":0,"checksum":"{0}"}},)"
                  R"({{"path":"fine/empty.txt","size":0,"checksum":"{0}"}},)"
                  R"({{"path":"../precious.txt","size":4,"checksum":"{2}"}}]}})",
                  empty, tmp.Path(), Sha1Hex("evil"));
  auto srv = net::LoopbackServer::Start({}, [&](httplib::Server& s) {
    s.Post("/v1/apps/1/branches/main/manifest", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(*EncodeJson(std::map<std::string, std::string>{{"manifestFile", manifest}}), "application/json");
    });
    s.Post("/v1/apps/1/branches/main/package", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"packageFile":"{\"id\":\"p\",\"files\":{}}"})", "application/json");
    });
    s.Post("/v1/apps/1/branches/main/download", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"token":"t"})", "application/json");
    });
  });
  ASSERT_TRUE(srv);

  InstallerEnv env;
  env.api.base_address = (*srv)->Base();
  env.free_space = [](const std::string&) -> Result<uint64_t> { return uint64_t{1} << 40; };
  Installer inst(InstallOptions{.MaxThreads = 2}, InstallConfig{"1", "main", "", install, "lease"}, env);
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  while ((*stream)->Receive()) {
  }
  inst.Wait();
  EXPECT_EQ(inst.Snapshot().State, kStateSuccessful);
  // Shows that the manifest was acted on; otherwise a run that skipped every entry would pass too.
  EXPECT_TRUE(*Exists(install + "/fine/empty.txt"));
  EXPECT_FALSE(*Exists(tmp.Path() + "/escaped.txt"));
  EXPECT_FALSE(*Exists(tmp.Path() + "/absolute.txt"));
  EXPECT_EQ(*ReadFile(tmp.Path() + "/precious.txt"), "mine");
}

}  // namespace
}  // namespace orv::installer
