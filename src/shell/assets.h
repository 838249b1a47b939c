// The embedded front-end files, by path ("/index.html", "/assets/x.js").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orv::shell {

struct Asset {
  std::string_view data;
  std::string_view content_type;
};

class AssetSet {
 public:
  void Add(std::string path, std::string_view data);
  // "/" and folder paths resolve to their "index.html".
  [[nodiscard]] std::optional<Asset> Find(std::string_view path) const;
  [[nodiscard]] size_t Size() const { return files_.size(); }

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

std::string_view ContentTypeFor(std::string_view path);

}  // namespace orv::shell
