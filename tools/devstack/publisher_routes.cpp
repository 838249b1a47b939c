// /v1/publisher: add-ons, branches, versions and servers of a publisher's app.
#include <algorithm>

#include "api_service.h"
#include "base/strings.h"
#include "wire.h"

namespace orv::devstack {
namespace {

// The refusal texts spell out 64 and 100, so they must change together with these limits.
constexpr size_t kMaxBranchName = 64;
constexpr size_t kMaxServerLabel = 100;
constexpr size_t kRecentVersions = 20;

std::optional<HttpError> CheckBranchName(std::string_view name) {
  if (name.empty() || name.size() > kMaxBranchName) return HttpError{400, "branch name must be 1 to 64 characters"};
  // Branch names become path segments in URLs, where clients commonly resolve "." and ".." away,
  // so such a branch could not be reached. A slash is allowed: the router splits the path before
  // decoding, so an encoded slash stays within the name.
  if (name == "." || name == "..") return HttpError{400, "invalid branch name"};
  for (char ch : name) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and look like a control
    // character without the cast.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return HttpError{400, "invalid branch name"};
  }
  return std::nullopt;
}

}  // namespace

// Registers the publisher calls. They all run through with_app, and those that change an existing
// branch also use branch_of; both are locals, so the handlers capture copies of them.
void ApiService::AddPublisherRoutes() {
  // Each handler: the signed-in user, then the app (a member of its publisher
  // only), then the body.
  auto with_app = [this](Call& c, const std::function<Outcome(UserRecord&, AppRecord&)>& fn) -> Outcome {
    // Held until fn has returned, which keeps the user and app references steady and makes each
    // check and the change that follows it one step for other requests.
    MutexLock lock(world_.Mu());
    auto user = RequireUser(c.req);
    if (!user) return std::unexpected(user.error());
    auto app = RequirePublisherApp(c, 0, **user);
    if (!app) return std::unexpected(app.error());
    return fn(**user, **app);
  };
  // The result points into the app's own records, so it must not be kept beyond the locked
  // handler.
  auto branch_of = [](AppRecord& app, const std::string& name) -> std::expected<BranchRecord*, HttpError> {
    BranchRecord* b = app.FindBranch(name);
    if (b == nullptr) return Refuse(404, "branch not found");
    return b;
  };

  On("GET", "/v1/publisher/apps/{app}/addons", [=, this](Call& c) {
    return with_app(c, [&](UserRecord&, AppRecord& app) REQUIRES(world_.Mu()) -> Outcome {
      ReplyJson(c.res, 200, app.addons);
      return {};
    });
  });

  On("GET", "/v1/publisher/apps/{app}/branches", [=, this](Call& c) {
    return with_app(c, [&](UserRecord&, AppRecord& app) REQUIRES(world_.Mu()) -> Outcome {
      std::vector<api::Branch> out;
      for (const BranchRecord& b : app.branches) out.push_back(world_.BranchToApi(app, b));
      ReplyJson(c.res, 200, out);
      return {};
    });
  });

  On("PUT", "/v1/publisher/apps/{app}/branches", [=, this](Call& c) {
    return with_app(c, [&](UserRecord&, AppRecord& app) REQUIRES(world_.Mu()) -> Outcome {
      api::CreateBranchProps props;
      if (auto e = ReadJsonBody(c.req, props)) return std::unexpected(*e);
      if (auto e = CheckBranchName(props.Name)) return std::unexpected(*e);
      // The search and the insertion below happen under the same lock, so of two simultaneous
      // requests for one name the second gets 409.
      if (app.FindBranch(props.Name) != nullptr) return Refuse(409, "branch already exists");
      BranchRecord b;
      b.name = props.Name;
      // An empty password creates an open branch, just as it opens one in the password call below.
      b.password = HashPassword(props.Password);
      b.updated = world_.Now();
      app.branches.push_back(std::move(b));
      // The local record has been moved from by now, so the answer is built from the stored one.
      ReplyJson(c.res, 201, world_.BranchToApi(app, app.branches.back()));
      return {};
    });
  });

  On("PATCH", "/v1/publisher/apps/{app}/branches/{branch}/password", [=, this](Call& c) {
    return with_app(c, [&](UserRecord&, AppRecord& app) REQUIRES(world_.Mu()) -> Outcome {
      // The branch is looked up before the body is read: an unknown name gives 404 even when the
      // body is malformed too.
      auto b = branch_of(app, c.params[1]);
      if (!b) return std::unexpected(b.error());
      PasswordBody body;
      if (auto e = ReadJsonBody(c.req, body)) return std::unexpected(*e);
      // The empty password opens the branch.
      (*b)->password = HashPassword(body.Password);
      (*b)->updated = world_.Now();
      ReplyNoContent(c.res);
      return {};
    });
  });

  On("PATCH", "/v1/publisher/apps/{app}/branches/{branch}/version", [=, this](Call& c) {
    return with_app(c, [&](UserRecord&, AppRecord& app) REQUIRES(world_.Mu()) -> Outcome {
      auto b = branch_of(app, c.params[1]);
      if (!b) return std::unexpected(b.error());
      VersionBody body;
      if (auto e = ReadJsonBody(c.req, body)) return std::unexpected(*e);
      // The search covers this app's versions only, so a branch cannot be pointed at a version of
      // another app.
      if (app.FindVersion(body.VersionID) == nullptr) {
        return Refuse(400, fmt::format("version {} does not exist for this app", body.VersionID));
      }
      (*b)->version_id = body.VersionID;
      (*b)->updated = world_.Now();
      ReplyNoContent(c.res);
      return {};
    });
  });

  On("PATCH", "/v1/publisher/apps/{app}/branches/{branch}/app-addons", [=, this](Call& c) {
    return with_app(c, [&](UserRecord&, AppRecord& app) REQUIRES(world_.Mu()) -> Outcome {
      auto b = branch_of(app, c.params[1]);
      if (!b) return std::unexpected(b.error());
      AddonsBody body;
      if (auto e = ReadJsonBody(c.req, body)) return std::unexpected(*e);
      // Every id is checked before the branch is touched. If the app has add-ons 3 and 4 and the
      // request lists 3 and 9, it is refused over 9 and the old list stays whole. An empty list
      // passes and removes all add-ons from the branch.
      for (int64_t id : body.AppAddonIDs.ToInt64Slice()) {
        bool known = std::ranges::any_of(app.addons, [&](const api::AppAddon& a) { return a.ID == id; });
        if (!known) return Refuse(400, fmt::format("add-on {} does not exist for this app", id));
      }
      (*b)->addon_ids = body.AppAddonIDs.ToInt64Slice();
      (*b)->updated = world_.Now();
      ReplyNoContent(c.res);
      return {};
    });
  });

  On("GET", "/v1/publisher/apps/{app}/versions", [=, this](Call& c) {
    return with_app(c, [&](UserRecord&, AppRecord& app) REQUIRES(world_.Mu()) -> Outcome {
      std::vector<api::Version> out;
      // Walks from the end of the stored list and stops at the limit: with 25 versions the answer
      // holds the last 20, the last stored one first, and leaves out the first five.
      for (auto it = app.versions.rbegin(); it != app.versions.rend() && out.size() < kRecentVersions; ++it) {
        out.push_back(it->version);
      }
      ReplyJson(c.res, 200, out);
      return {};
    });
  });

  On("GET", "/v1/publisher/apps/{app}/versions/{version}", [=, this](Call& c) {
    return with_app(c, [&](UserRecord&, AppRecord& app) REQUIRES(world_.Mu()) -> Outcome {
      auto id = ParseId(c.params[1]);
      if (!id) return Refuse(400, "invalid version id");
      // An id that belongs to another app is not found here and gets the same 404 as one that does
      // not exist.
      const VersionRecord* v = app.FindVersion(*id);
      if (v == nullptr) return Refuse(404, "version not found");
      ReplyJson(c.res, 200, v->version);
      return {};
    });
  });

  On("GET", "/v1/publisher/apps/{app}/servers", [=, this](Call& c) {
    return with_app(c, [&](UserRecord&, AppRecord& app) REQUIRES(world_.Mu()) -> Outcome {
      std::vector<api::Server> out;
      // The world keeps the servers of all apps in one list, so they are filtered by app; an app
      // without servers gets an empty array.
      for (const ServerRecord& s : world_.Servers()) {
        if (s.server.AppID == app.id) out.push_back(s.server);
      }
      ReplyJson(c.res, 200, out);
      return {};
    });
  });

  On("PUT", "/v1/publisher/apps/{app}/servers", [=, this](Call& c) {
    return with_app(c, [&](UserRecord& user, AppRecord& app) REQUIRES(world_.Mu()) -> Outcome {
      api::CreateServerProps props;
      if (auto e = ReadJsonBody(c.req, props)) return std::unexpected(*e);
      // Trimmed before it is measured, so a label of blanks counts as empty. This is a view into
      // props, which must stay alive and unchanged until the label is copied into the server
      // below.
      const std::string_view label = TrimSpace(props.Label);
      if (label.empty() || label.size() > kMaxServerLabel) return Refuse(400, "label must be 1 to 100 characters");
      // The named region serves as the upper bound, so a region added with a higher value needs
      // this test moved along.
      if (props.Region > api::ServerRegionAUEast) return Refuse(400, "unknown region");
      api::Server server;
      // The id is drawn only after all checks have passed, so a refused request uses none up.
      server.ID = world_.NextServerId();
      server.AppID = app.id;
      server.OwnerUserID = user.id;
      server.Label = std::string(label);
      server.Region = props.Region;
      server.Config = props.Config;
      server.CreatedDate = world_.Now();
      // The token is handed to the world beside the server record, not written into it here, and
      // goes to the caller in this answer. The list call above sends only the server records.
      const std::string token = NewToken();
      world_.AddServer(server, token);
      ReplyJson(c.res, 201, CreateServerAnswer{std::to_string(server.ID), token});
      return {};
    });
  });
}

}  // namespace orv::devstack
