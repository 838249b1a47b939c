/*
 * Keeps the front-end files in a map from path to bytes and answers lookups with the data and a
 * content type derived from the extension.
 */
#include "shell/assets.h"

#include "base/strings.h"

namespace orv::shell {

void AssetSet::Add(std::string path, std::string_view data) {
  // Keys start with "/", so "app.js" is stored as "/app.js". The bytes are not copied and must
  // outlive the set; adding a path again replaces its data.
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  files_[std::move(path)] = data;
}

std::optional<Asset> AssetSet::Find(std::string_view path) const {
  std::string key(path);
  // "/docs/" looks up "/docs/index.html", while "/docs" is taken as a file name.
  if (key.empty() || key.back() == '/') key += "index.html";
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  return Asset{it->second, ContentTypeFor(it->first)};
}

std::string_view ContentTypeFor(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Type& t : kTypes) {
    if (EndsWith(path, t.ext)) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace orv::shell
