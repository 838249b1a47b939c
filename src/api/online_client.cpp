/*
 * Sends each online-play operation as one HTTP request through the shared Client and returns the
 * decoded JSON, the bare status or the error. InitClientSession must have succeeded for an
 * application before its queue calls can go out: it stores the token that queueRequest looks up
 * and sends as a bearer header. Listing server sessions and asking for a token use client_
 * directly, without that token. The token map, keyed by application id, is the state the calls
 * share.
 */
#include "api/online_client.h"

#include <fmt/format.h>

namespace orv::api {

namespace {

struct ClientSessionTokenAnswer {
  std::string ClientSessionToken;
};
constexpr auto Describe(std::type_identity<ClientSessionTokenAnswer>) {
  return record("ClientSessionTokenAnswer", field("clientSessionToken", &ClientSessionTokenAnswer::ClientSessionToken));
}

}  // namespace

Result<std::vector<ServerSession>> OnlineClient::ListServerSessions(int64_t app_id) {
  std::vector<ServerSession> out;
  if (auto s =
          client_.DoRequest("GET", fmt::format("/v1/online/apps/{}/servers/sessions", app_id), {}, {}, JsonTarget(out))
              .status();
      !s) {
    return Fail(s.error());
  }
  return out;
}

Result<std::string> OnlineClient::InitClientSession(int64_t app_id) {
  ClientSessionTokenAnswer answer;
  if (auto s =
          client_.DoRequest("POST", fmt::format("/v1/online/apps/{}/clients/token", app_id), {}, {}, JsonTarget(answer))
              .status();
      !s) {
    // An earlier token for the application stays stored and usable when the new request fails.
    return Fail(s.error());
  }
  // Locked only after the request has returned, so a slow network never blocks readers of the map.
  // If two calls for one application overlap, the one that gets here last decides the stored
  // token.
  MutexLock lock(mu_);
  client_session_tokens_[app_id] = answer.ClientSessionToken;
  return answer.ClientSessionToken;
}

// An application with no entry and one whose stored token is empty both give false.
bool OnlineClient::HasClientSessionToken(int64_t app_id) { return !GetClientSessionToken(app_id).empty(); }

std::string OnlineClient::GetClientSessionToken(int64_t app_id) {
  MutexLock lock(mu_);
  auto it = client_session_tokens_.find(app_id);
  return it == client_session_tokens_.end() ? std::string() : it->second;
}

Reply OnlineClient::queueRequest(int64_t app_id, std::string_view method, const std::string& path,
                                 const JsonTarget& result) {
  // Works on a copy taken under the lock, so a token replaced during the request does not disturb
  // it.
  const std::string token = GetClientSessionToken(app_id);
  if (token.empty()) return Reply{.error = ErrUnauthorized};
  return client_.DoRequest(method, path, {}, {{"Authorization", "Bearer " + token}}, result);
}

Status OnlineClient::JoinServerQueue(int64_t app_id, int64_t server_id) {
  return queueRequest(app_id, "POST", fmt::format("/v1/online/apps/{}/clients/server-queue/{}/join", app_id, server_id))
      .status();
}

Result<ClientListServerQueueState> OnlineClient::GetServerQueueState(int64_t app_id) {
  ClientListServerQueueState out;
  if (auto s =
          queueRequest(app_id, "GET", fmt::format("/v1/online/apps/{}/clients/server-queue", app_id), JsonTarget(out))
              .status();
      !s) {
    return Fail(s.error());
  }
  return out;
}

Status OnlineClient::LeaveServerQueue(int64_t app_id, int64_t server_id) {
  return queueRequest(app_id, "POST",
                      fmt::format("/v1/online/apps/{}/clients/server-queue/{}/leave", app_id, server_id))
      .status();
}

Status OnlineClient::LeaveAllServerQueues(int64_t app_id) {
  // Names no server: the DELETE goes to the queue collection itself, while leaving a single queue
  // is a POST to that server's leave path.
  return queueRequest(app_id, "DELETE", fmt::format("/v1/online/apps/{}/clients/server-queue", app_id)).status();
}

}  // namespace orv::api
