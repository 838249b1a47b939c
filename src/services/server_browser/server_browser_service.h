// The server browser behind the launcher's online page: the running servers
// of a game, and the player's server queues (up to three at once). Thin by
// design: it makes sure a client-session token exists for the application
// and turns the server ids the pages hold as text into numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/api_client.h"

namespace orv {

class ServerBrowserService {
 public:
  explicit ServerBrowserService(api::ApiClient& api) : api_(api) {}

  // Needs no client-session token.
  Result<std::vector<api::ServerSession>> ListServerSessions(int64_t app_id);
  // A server id that is no decimal number fails before anything is sent.
  Status JoinServerQueue(int64_t app_id, const std::string& server_id);
  Result<api::ClientListServerQueueState> GetServerQueueState(int64_t app_id);
  Status LeaveServerQueue(int64_t app_id, const std::string& server_id);
  Status LeaveAllServerQueues(int64_t app_id);

  // Told every queue state fetched, before the page gets it. Set once
  // before the pages can call.
  void SetQueueStateObserver(std::function<void(int64_t app_id, const api::ClientListServerQueueState&)> observer) {
    observer_ = std::move(observer);
  }

 private:
  // Fetches a token when the application has none; a stored one is used as
  // it is.
  Status ensureClientSessionToken(int64_t app_id);

  api::ApiClient& api_;
  std::function<void(int64_t, const api::ClientListServerQueueState&)> observer_;
};

}  // namespace orv
