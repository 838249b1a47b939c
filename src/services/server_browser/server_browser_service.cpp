#include "services/server_browser/server_browser_service.h"

#include "base/strings.h"

namespace orv {

Status ServerBrowserService::ensureClientSessionToken(int64_t app_id) {
  // An empty text means that no token is stored. A new token is not returned, since the Online
  // calls below take only the application id.
  if (!api_.Online.GetClientSessionToken(app_id).empty()) return {};
  if (auto token = api_.Online.InitClientSession(app_id); !token) return Fail(token.error());
  return {};
}

Result<std::vector<api::ServerSession>> ServerBrowserService::ListServerSessions(int64_t app_id) {
  return api_.Online.ListServerSessions(app_id);
}

Status ServerBrowserService::JoinServerQueue(int64_t app_id, const std::string& server_id) {
  // Parsed before the token step, so a bad id does not open a client session.
  auto server = ParseInt64(server_id);
  if (!server) return Fail(server.error());
  if (auto s = ensureClientSessionToken(app_id); !s) return s;
  return api_.Online.JoinServerQueue(app_id, *server);
}

Result<api::ClientListServerQueueState> ServerBrowserService::GetServerQueueState(int64_t app_id) {
  if (auto s = ensureClientSessionToken(app_id); !s) return Fail(s.error());
  auto state = api_.Online.GetServerQueueState(app_id);
  if (state && observer_) observer_(app_id, *state);
  return state;
}

Status ServerBrowserService::LeaveServerQueue(int64_t app_id, const std::string& server_id) {
  auto server = ParseInt64(server_id);
  if (!server) return Fail(server.error());
  if (auto s = ensureClientSessionToken(app_id); !s) return s;
  return api_.Online.LeaveServerQueue(app_id, *server);
}

Status ServerBrowserService::LeaveAllServerQueues(int64_t app_id) {
  if (auto s = ensureClientSessionToken(app_id); !s) return s;
  return api_.Online.LeaveAllServerQueues(app_id);
}

}  // namespace orv
