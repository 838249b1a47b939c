// The launcher release feed: /orvantalauncher/<os>-<arch>/RELEASES, one
// release per line, and the files it names.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "http_util.h"

namespace orv::devstack {

class FeedService {
 public:
  // Published files are copied below `releases_dir`.
  explicit FeedService(std::string releases_dir);
  [[nodiscard]] const Router& Routes() const { return router_; }
  // The feed's own base address, for the download addresses in its lines.
  void SetBase(std::string base);

  Status Publish(const std::string& version_text, const std::string& path, const std::string& os_arch);
  Status AddLine(const std::string& line, const std::string& os_arch);
  // While set, release downloads send half their file and then hold the
  // connection open, as a server that stopped answering does.
  void StallDownloads(bool stall);
  // Releases held downloads so that the listener can stop.
  void Shutdown();

 private:
  struct Feed {
    std::vector<std::string> lines;
    std::map<std::string, std::string> files;  // "<version>/<name>" -> path on disk
  };
  void ServeFeed(Call& c);
  void ServeFile(Call& c);

  std::string releases_dir_;
  Router router_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stall_ = false;
  bool stopping_ = false;
  std::string base_;
  std::map<std::string, Feed> feeds_;
};

}  // namespace orv::devstack
