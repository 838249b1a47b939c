/*
 * Connects the favourites store with the signed-in user. The user is looked up from the client's
 * authentication on each call and never kept, so after a change of account the next call uses the
 * new user's favourites.
 */
#include "services/server_favorites/server_favorites_service.h"

#include "base/strings.h"

namespace orv {

namespace {

// Ids from outside become numbers before they go anywhere; the store builds
// file names from numbers only.
Result<int64_t> ParseId(std::string_view what, const std::string& text) {
  auto id = ParseInt64(text);
  if (!id) return Fail(id.error());
  // Zero and negative numbers parse but are no ids.
  if (*id <= 0) return Fail(Errorf("invalid {} id {}", what, Quote(text)));
  return *id;
}

}  // namespace

Result<int64_t> ServerFavoritesService::signedInUser() const {
  auto auth = api_.Client.GetAuth();
  if (!auth) return Fail(auth.error());
  // Checked before ScopeID is used: under another scope it would not be a user's id.
  if (auth->Scope != "user") return Fail(api::ErrIncorrectScope);
  return ParseId("user", auth->ScopeID);
}

Result<std::vector<std::string>> ServerFavoritesService::ListFavoriteServers(int64_t app_id) {
  auto user = signedInUser();
  if (!user) return Fail(user.error());
  return store_.List(*user, app_id);
}

Status ServerFavoritesService::SetFavoriteServer(int64_t app_id, const std::string& server_id, bool favorite) {
  auto server = ParseId("server", server_id);
  if (!server) return Fail(server.error());
  auto user = signedInUser();
  if (!user) return Fail(user.error());
  return store_.Set(*user, app_id, *server, favorite);
}

}  // namespace orv
