// The launcher release feed: /orvantalauncher/<os>-<arch>/RELEASES, one
// release per line, its signature RELEASES.sig, and the files it names.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "http_util.h"

namespace orv::devstack {

class FeedService {
 public:
  // Published files are copied below `releases_dir`. The feed is signed with
  // `signing_key` (a PEM private key); empty: served unsigned.
  FeedService(std::string releases_dir, std::string signing_key);
  [[nodiscard]] const Router& Routes() const { return router_; }
  // The feed's own base address, for the download addresses in its lines.
  void SetBase(std::string base) EXCLUDES(mu_);

  Status Publish(const std::string& version_text, const std::string& path, const std::string& os_arch) EXCLUDES(mu_);
  Status AddLine(const std::string& line, const std::string& os_arch) EXCLUDES(mu_);
  // While set, release downloads send half their file and then hold the
  // connection open, as a server that stopped answering does.
  void StallDownloads(bool stall) EXCLUDES(mu_);
  // While set, every RELEASES.sig answers this text instead of a signature
  // of the feed as it stands (an old, foreign or broken signature).
  void OverrideSignature(std::optional<std::string> text) EXCLUDES(mu_);
  // Releases held downloads so that the listener can stop.
  void Shutdown() EXCLUDES(mu_);

 private:
  struct Feed {
    std::vector<std::string> lines;
    std::map<std::string, std::string> files;  // "<version>/<name>" -> path on disk
  };
  void ServeFeed(Call& c) EXCLUDES(mu_);
  void ServeSignature(Call& c) EXCLUDES(mu_);
  // The feed's exact text; nothing when the platform has none.
  std::optional<std::string> FeedText(const std::string& os_arch) REQUIRES(mu_);
  void ServeFile(Call& c) EXCLUDES(mu_);

  std::string releases_dir_;
  const std::string signing_key_;
  Router router_;
  Mutex mu_;
  CondVar cv_;
  bool stall_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::string base_ GUARDED_BY(mu_);
  std::optional<std::string> signature_override_ GUARDED_BY(mu_);
  std::map<std::string, Feed> feeds_ GUARDED_BY(mu_);
};

}  // namespace orv::devstack
