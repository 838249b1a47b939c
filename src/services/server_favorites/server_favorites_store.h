// The player's favourite servers, kept per user in the launcher's data
// folder: one small JSON file per user, "server-favorites/<user id>.json",
// holding the favourite server ids of each application. Paths are made from
// numbers only, so no id can lead outside the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sync.h"

namespace orv {

inline constexpr std::string_view kServerFavoritesFolder = "server-favorites";
// Per user and application; a bound against a file that only ever grows.
inline constexpr size_t kMaxFavoriteServers = 500;

class ServerFavoritesStore {
 public:
  // `data_dir` is the launcher's data folder.
  explicit ServerFavoritesStore(const std::string& data_dir);

  // The user's favourites for the application, in the order they were added,
  // as decimal text (the form of a session's serverId). A missing file means
  // none; so does an unreadable or damaged one, with a log line.
  std::vector<std::string> List(int64_t user_id, int64_t app_id);
  // Adds or removes one server; doing it twice changes nothing more. A change
  // is written at once and atomically. A damaged file is replaced; one that
  // cannot be read is left alone and its error returned. Adding beyond
  // kMaxFavoriteServers is refused.
  Status Set(int64_t user_id, int64_t app_id, int64_t server_id, bool favorite);

  [[nodiscard]] std::string FilePath(int64_t user_id) const;

 private:
  // Server ids by application id, both as decimal text.
  using Favorites = std::map<std::string, std::vector<std::string>>;
  Result<Favorites> load(int64_t user_id) const;

  const std::string dir_;
  Mutex mu_;  // one read-modify-write of the files at a time
};

}  // namespace orv
