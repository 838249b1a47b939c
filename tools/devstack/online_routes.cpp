// /v1/online: server sessions, client-session tokens and server queues.
#include "api_service.h"
#include "wire.h"

namespace orv::devstack {

// Registers the online calls. Each handler takes the world lock before it checks the caller and
// keeps it until the answer is written, so the records it looks up cannot change in between. In
// these patterns the app is parameter 0 and the server, where there is one, parameter 1.
void ApiService::AddOnlineRoutes() {
  On("GET", "/v1/online/apps/{app}/servers/sessions", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto user = RequireUser(c.req);
    if (!user) return std::unexpected(user.error());
    auto app = RequireApp(c, 0);
    if (!app) return std::unexpected(app.error());
    ReplyJson(c.res, 200, world_.ListSessions((*app)->id));
    return {};
  });

  On("POST", "/v1/online/apps/{app}/clients/token", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto user = RequireUser(c.req);
    if (!user) return std::unexpected(user.error());
    auto app = RequireApp(c, 0);
    if (!app) return std::unexpected(app.error());
    // The token is tied to both this user and this app, which lets the queue calls below demand a
    // session for the app in their path.
    ClientSessionTokenBody answer{
        world_.IssueToken({.kind = TokenKind::kClientSession, .user_id = (*user)->id, .app_id = (*app)->id},
                          world_.Limits().client_session_ttl)};
    ReplyJson(c.res, 200, answer);
    return {};
  });

  // Queue calls carry the client-session token, not the user's access token.
  auto with_session = [this](Call& c, const std::function<Outcome(int64_t app, int64_t user)>& fn) -> Outcome {
    // The app is resolved before the session because the session is checked against its id. The
    // lock is still held while fn runs, as the handlers' REQUIRES notes expect.
    MutexLock lock(world_.Mu());
    auto app = RequireApp(c, 0);
    if (!app) return std::unexpected(app.error());
    auto user = RequireClientSession(c.req, (*app)->id);
    if (!user) return std::unexpected(user.error());
    return fn((*app)->id, *user);
  };
  // Use it only under patterns with a {server} part, since it reads the second parameter without a
  // size check.
  auto server_id = [](const Call& c) -> std::expected<int64_t, HttpError> {
    auto id = ParseId(c.params[1]);
    if (!id) return Refuse(400, "invalid server id");
    return *id;
  };

  // The outer lambda copies the two helpers, which are locals of this method and gone by the time
  // a request comes. The inner one may capture by reference because it runs before the outer
  // returns.
  On("POST", "/v1/online/apps/{app}/clients/server-queue/{server}/join", [=, this](Call& c) {
    return with_session(c, [&](int64_t app, int64_t user) REQUIRES(world_.Mu()) -> Outcome {
      auto server = server_id(c);
      if (!server) return std::unexpected(server.error());
      // A value here is a refusal, passed on with its own status; no value means success.
      if (auto e = world_.JoinQueue(app, user, *server)) return std::unexpected(*e);
      ReplyNoContent(c.res);
      return {};
    });
  });

  On("GET", "/v1/online/apps/{app}/clients/server-queue", [=, this](Call& c) {
    return with_session(c, [&](int64_t app, int64_t user) REQUIRES(world_.Mu()) -> Outcome {
      // The path names no server, so the state is asked for by app and user alone.
      ReplyJson(c.res, 200, world_.QueueState(app, user));
      return {};
    });
  });

  On("POST", "/v1/online/apps/{app}/clients/server-queue/{server}/leave", [=, this](Call& c) {
    return with_session(c, [&](int64_t app, int64_t user) REQUIRES(world_.Mu()) -> Outcome {
      auto server = server_id(c);
      if (!server) return std::unexpected(server.error());
      // Nothing tells the client whether it had been queued: a valid server id gets 204 in either
      // case.
      world_.LeaveQueue(app, user, *server);
      ReplyNoContent(c.res);
      return {};
    });
  });

  On("DELETE", "/v1/online/apps/{app}/clients/server-queue", [=, this](Call& c) {
    return with_session(c, [&](int64_t app, int64_t user) REQUIRES(world_.Mu()) -> Outcome {
      world_.LeaveAllQueues(app, user);
      ReplyNoContent(c.res);
      return {};
    });
  });
}

}  // namespace orv::devstack
