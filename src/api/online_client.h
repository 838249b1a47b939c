// Endpoints of online play: running servers, the player's client session per
// application and the server queues. Queue calls carry the client-session
// token instead of the user's access token.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "base/sync.h"

namespace orv::api {

class OnlineClient {
 public:
  explicit OnlineClient(Client& client) : client_(client) {}

  Result<std::vector<ServerSession>> ListServerSessions(int64_t app_id);
  // Asks for a new client-session token and keeps it for the application,
  // replacing any earlier one.
  Result<std::string> InitClientSession(int64_t app_id) EXCLUDES(mu_);
  Status JoinServerQueue(int64_t app_id, int64_t server_id);
  Result<ClientListServerQueueState> GetServerQueueState(int64_t app_id);
  Status LeaveServerQueue(int64_t app_id, int64_t server_id);
  Status LeaveAllServerQueues(int64_t app_id);

  [[nodiscard]] bool HasClientSessionToken(int64_t app_id);
  // The stored token, or empty text.
  [[nodiscard]] std::string GetClientSessionToken(int64_t app_id) EXCLUDES(mu_);

 private:
  // A queue request signed with the application's client-session token;
  // ErrUnauthorized without sending when there is none.
  Reply queueRequest(int64_t app_id, std::string_view method, const std::string& path, const JsonTarget& result = {});

  Client& client_;
  Mutex mu_;  // never held during a request
  // Lives as long as the process, across sign-out and sign-in.
  std::map<int64_t, std::string> client_session_tokens_ GUARDED_BY(mu_);
};

}  // namespace orv::api
