// The launcher release feed: /orvantalauncher/<os>-<arch>/RELEASES, one
// release per line, and the files it names.
#pragma once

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
  std::string base_;
  std::map<std::string, Feed> feeds_;
};

}  // namespace orv::devstack
