/*
 * Keeps favourites without a cache: each call reads the user's whole file, and a change writes it
 * back whole. List and Set hold the mutex while they call load, which takes no lock itself. They
 * treat a file that cannot be read differently: List shows no favourites, while Set stops, because
 * writing then would replace favourites it never saw.
 */
#include "services/server_favorites/server_favorites_store.h"

#include <algorithm>
#include <type_traits>

#include "base/app_info.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"

namespace orv {

namespace {

struct FavoriteServersFile {
  std::map<std::string, std::vector<std::string>> Apps;  // server ids by application id
};
// The key "apps" is part of the saved format, unlike the member's name.
constexpr auto Describe(std::type_identity<FavoriteServersFile>) {
  return record("FavoriteServersFile", field("apps", &FavoriteServersFile::Apps));
}

// A file edited by hand or cut short must not smuggle in ids that the pages
// would send on, nor more than the bound.
Status Validate(const FavoriteServersFile& file) {
  // One bad entry rejects the whole file, for all applications in it. A list of exactly 500 ids
  // passes, which is the longest that Set can build.
  for (const auto& [app, ids] : file.Apps) {
    if (auto n = ParseInt64(app); !n) return Fail(Errorf("application id: {}", n.error()));
    if (ids.size() > kMaxFavoriteServers) {
      return Fail(Errorf("application {}: more than {} servers", app, kMaxFavoriteServers));
    }
    for (const auto& id : ids) {
      auto n = ParseInt64(id);
      if (!n) return Fail(Errorf("application {}: server id: {}", app, n.error()));
      if (*n <= 0) return Fail(Errorf("application {}: server id {} is no server", app, id));
    }
  }
  return {};
}

}  // namespace

ServerFavoritesStore::ServerFavoritesStore(const std::string& data_dir)
    : dir_(JoinPath(data_dir, kServerFavoritesFolder)) {}

std::string ServerFavoritesStore::FilePath(int64_t user_id) const {
  return JoinPath(dir_, std::to_string(user_id) + ".json");
}

// Callers must hold mu_.
Result<ServerFavoritesStore::Favorites> ServerFavoritesStore::load(int64_t user_id) const {
  const std::string path = FilePath(user_id);
  auto text = ReadFile(path);
  if (!text) {
    if (text.error().Is(ErrNotExist)) return Favorites{};
    return Fail(text.error());
  }
  FavoriteServersFile file;
  auto s = DecodeJson(*text, file);
  // Validated only after a successful decoding, so `s` holds the first error of the two steps.
  if (s) s = Validate(file);
  if (!s) {
    // Favourites are a convenience: a damaged file costs them, not the page.
    Logf("reading the favorite servers from {} failed, using none: {}", path, s.error().Message());
    return Favorites{};
  }
  // The move is needed because a member of a local is not moved on return by itself.
  return std::move(file.Apps);
}

std::vector<std::string> ServerFavoritesStore::List(int64_t user_id, int64_t app_id) {
  MutexLock lock(mu_);
  auto favorites = load(user_id);
  if (!favorites) {
    Logf("reading the favorite servers from {} failed, using none: {}", FilePath(user_id), favorites.error().Message());
    return {};
  }
  auto it = favorites->find(std::to_string(app_id));
  if (it == favorites->end()) return {};
  return std::move(it->second);
}

Status ServerFavoritesStore::Set(int64_t user_id, int64_t app_id, int64_t server_id, bool favorite) {
  MutexLock lock(mu_);
  auto loaded = load(user_id);
  if (!loaded) return Fail(loaded.error());
  FavoriteServersFile file{std::move(*loaded)};

  const std::string app = std::to_string(app_id);
  const std::string server = std::to_string(server_id);
  // For an unknown application this inserts an empty list. It never reaches the file: either the
  // call returns early and drops `file`, or the list gets its first id.
  auto& ids = file.Apps[app];
  const bool present = std::ranges::find(ids, server) != ids.end();
  // Already as wanted, so nothing is written.
  if (present == favorite) return {};
  if (favorite) {
    // Tested after the check above, so marking a server again still succeeds when the list is
    // full. With 499 ids one more fits; with 500 it is refused.
    if (ids.size() >= kMaxFavoriteServers) {
      return Fail(Errorf("at most {} servers can be favorites", kMaxFavoriteServers));
    }
    ids.push_back(server);
  } else {
    // Removes every copy, as a file edited by hand may list an id twice.
    std::erase(ids, server);
    // `ids` refers into the map and is dangling after this erase, so it must not be used below.
    if (ids.empty()) file.Apps.erase(app);
  }
  return WriteJsonFile(FilePath(user_id), file, true);
}

}  // namespace orv
