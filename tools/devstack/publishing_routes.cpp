// /v1/apps/{app}/branches/{branch}/...: the installer's manifest, package and
// download-token calls, authorised by an app lease token and the branch password.
#include "api_service.h"
#include "installer/pubapi/records.h"

namespace orv::devstack {

// Registers the installer's three calls. They share with_branch for all access checks and latest
// for finding the version, and differ only in what they send back for it.
void ApiService::AddPublishingRoutes() {
  // The lease token first, then the app and branch, then the password: a
  // caller without a lease learns nothing about branches.
  auto with_branch = [this](Call& c,
                            const std::function<Outcome(AppRecord&, BranchRecord&, int64_t user)>& fn) -> Outcome {
    // All three bodies have the same shape.
    pubapi::GetBranchLatestVersionManifestBody body;
    MutexLock lock(world_.Mu());
    const std::string token = AuthorizationCredentials(c.req, "Bearer");
    if (token.empty()) return Refuse(401, "missing lease token");
    const TokenRecord* lease = world_.FindToken(token, TokenKind::kLease);
    if (lease == nullptr) return Refuse(401, "invalid or expired lease token");
    // Both ids are copied out, so nothing further down depends on the lease record staying in
    // place.
    const int64_t user_id = lease->user_id;
    const int64_t lease_app = lease->app_id;
    UserRecord* user = world_.FindUser(user_id);
    // A valid lease whose user is gone gets the same text as a bad token, so the caller cannot
    // tell the two apart.
    if (user == nullptr) return Refuse(401, "invalid or expired lease token");
    auto app = RequireApp(c, 0);
    if (!app) return std::unexpected(app.error());
    // The lease counts for one app only: a lease for app 5 used on the path of app 6 ends here
    // with 403.
    if ((*app)->id != lease_app) return Refuse(403, "lease token is not valid for this app");
    BranchRecord* branch = (*app)->FindBranch(c.params[1]);
    // A branch hidden from this user is answered exactly like a missing one, which keeps its
    // existence private.
    if (branch == nullptr || !world_.BranchVisible(*branch, *user, **app)) return Refuse(404, "branch not found");
    // Read for open branches too, so even a call that needs no password must send a JSON body.
    if (auto e = ReadJsonBody(c.req, body)) return std::unexpected(*e);
    if (!branch->password.Empty()) {
      // The two refusals differ so that a client can tell a password it still has to ask for, 401,
      // from a wrong one, 403.
      if (body.Password.empty()) return Refuse(401, "branch password required");
      if (!CheckPassword(branch->password, body.Password)) return Refuse(403, "invalid branch password");
    }
    return fn(**app, *branch, user_id);
  };
  auto latest = [](AppRecord& app, BranchRecord& branch) -> std::expected<VersionRecord*, HttpError> {
    // Version id 0 stands for "none set". An id that matches no version of the app ends in the
    // same 404.
    VersionRecord* v = branch.version_id != 0 ? app.FindVersion(branch.version_id) : nullptr;
    if (v == nullptr) return Refuse(404, "branch has no published version");
    return v;
  };

  On("POST", "/v1/apps/{app}/branches/{branch}/manifest", [=](Call& c) {
    return with_branch(c, [&](AppRecord& app, BranchRecord& branch, int64_t) REQUIRES(world_.Mu()) -> Outcome {
      auto v = latest(app, branch);
      if (!v) return std::unexpected(v.error());
      // The stored manifest goes out as it is, only wrapped in the response record.
      ReplyJson(c.res, 200, pubapi::GetBranchLatestVersionManifestResponse{(*v)->manifest_json});
      return {};
    });
  });

  On("POST", "/v1/apps/{app}/branches/{branch}/package", [=](Call& c) {
    return with_branch(c, [&](AppRecord& app, BranchRecord& branch, int64_t) REQUIRES(world_.Mu()) -> Outcome {
      auto v = latest(app, branch);
      if (!v) return std::unexpected(v.error());
      ReplyJson(c.res, 200, pubapi::GetBranchLatestVersionPackageResponse{(*v)->package_json});
      return {};
    });
  });

  On("POST", "/v1/apps/{app}/branches/{branch}/download", [=, this](Call& c) {
    return with_branch(c, [&](AppRecord& app, BranchRecord& branch, int64_t user) REQUIRES(world_.Mu()) -> Outcome {
      auto v = latest(app, branch);
      if (!v) return std::unexpected(v.error());
      // The package is fixed at this moment: if the branch moves to another version later, this
      // token still names the old package.
      TokenRecord rec{
          .kind = TokenKind::kDownload, .user_id = user, .app_id = app.id, .package_id = (*v)->version.PackageID};
      pubapi::GetBranchLatestVersionPackageDownloadTokenResponse answer;
      // The download token gets its own lifetime from the limits, independent of how long the
      // lease still runs.
      answer.Token = world_.IssueToken(rec, world_.Limits().download_ttl);
      answer.BaseAddress = CdnBase();
      ReplyJson(c.res, 200, answer);
      return {};
    });
  });
}

}  // namespace orv::devstack
