// The favourite servers of the server browser: the star on a server row. The
// favourites belong to the signed-in user and outlive the launcher; the page
// fills its favourites section from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "services/server_favorites/server_favorites_store.h"

namespace orv {

class ServerFavoritesService {
 public:
  // `data_dir` is the launcher's data folder.
  ServerFavoritesService(api::ApiClient& api, const std::string& data_dir) : api_(api), store_(data_dir) {}

  // The signed-in user's favourite server ids for the application, as the
  // text of a session's serverId, in the order they were added.
  Result<std::vector<std::string>> ListFavoriteServers(int64_t app_id);
  // Marks or unmarks one server and saves at once. A server id that is no
  // positive decimal number fails before anything is read or written.
  Status SetFavoriteServer(int64_t app_id, const std::string& server_id, bool favorite);

 private:
  // The signed-in user's id; the API client's error when nobody is signed in.
  Result<int64_t> signedInUser() const;

  api::ApiClient& api_;
  ServerFavoritesStore store_;
};

}  // namespace orv
