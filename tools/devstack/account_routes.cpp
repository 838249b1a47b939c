// /v1/auth and /v1/user: sign-in, token renewal and the player's own account.
#include <algorithm>

#include "api_service.h"
#include "base/strings.h"
#include "wire.h"

namespace orv::devstack {
namespace {

// Both limits are also spelled out in the refusal messages below, so change the numbers and the
// texts together.
constexpr size_t kMinPassword = 8;
constexpr size_t kMaxDisplayName = 64;

bool ValidEmail(std::string_view e) {
  if (e.size() > 254 || e.find_first_of(" \t\r\n/\\\"<>") != std::string_view::npos) return false;
  const size_t at = e.find('@');
  if (at == std::string_view::npos || at == 0 || e.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view domain = e.substr(at + 1);
  const size_t dot = domain.find('.');
  // The npos test must come first: for "a@" the domain is empty, and calling back() on it would be
  // undefined.
  return dot != std::string_view::npos && dot > 0 && domain.back() != '.';
}

// Returns nothing when the name is acceptable. The length is measured after trimming, so callers
// must store the trimmed name too, as the create and PATCH routes do.
std::optional<HttpError> CheckDisplayName(std::string_view name) {
  const std::string_view t = TrimSpace(name);
  if (t.empty() || t.size() > kMaxDisplayName) return HttpError{400, "display name must be 1 to 64 characters"};
  return std::nullopt;
}

std::optional<HttpError> CheckNewPassword(std::string_view pw) {
  if (pw.size() < kMinPassword) return HttpError{400, "password must be at least 8 characters"};
  return std::nullopt;
}

}  // namespace

// Adds the routes that hand out sessions. The handlers capture this, so the service must outlive
// them. Both hold the world_ mutex from the first lookup until the reply is written, because the
// records they point to are shared with other requests.
void ApiService::AddAuthRoutes() {
  On("POST", "/v1/auth/login", [this](Call& c) -> Outcome {
    LoginBody body;
    if (auto e = ReadJsonBody(c.req, body)) return std::unexpected(*e);
    if (body.Email.empty() || body.Password.empty()) return Refuse(400, "email and password are required");
    // Taken only after the body has been read and checked, so a malformed request is refused
    // without holding up others.
    MutexLock lock(world_.Mu());
    UserRecord* user = world_.FindUserByEmail(body.Email);
    const EmailRecord* email = user != nullptr ? user->FindEmail(body.Email) : nullptr;
    // An unvalidated address can sign in only while it is the primary one. An additional address
    // has to be validated first.
    const bool address_ok =
        email != nullptr && (email->validated || ToLower(email->address) == ToLower(user->primary_email));
    // An unknown address, an unusable one and a wrong password all get the same answer, so the
    // caller cannot tell them apart. When user is null, address_ok is false and the password check
    // is skipped, which keeps the null pointer from being read.
    if (!address_ok || !CheckPassword(user->password, body.Password)) {
      return Refuse(401, "invalid email or password");
    }
    api::Authorization auth{"user", std::to_string(user->id), {}, {}};
    auth.AccessToken = world_.IssueToken({.kind = TokenKind::kAccess, .user_id = user->id}, world_.Limits().access_ttl);
    // Without "remember login" the session ends with its access token.
    if (body.RememberLogin) {
      auth.RefreshToken =
          world_.IssueToken({.kind = TokenKind::kRefresh, .user_id = user->id}, world_.Limits().refresh_ttl);
    }
    ReplyJson(c.res, 200, auth);
    return {};
  });

  On("POST", "/v1/auth/token", [this](Call& c) -> Outcome {
    const std::string token = AuthorizationCredentials(c.req, "Bearer");
    if (token.empty()) return Refuse(401, "missing refresh token");
    MutexLock lock(world_.Mu());
    const TokenRecord* rec = world_.FindToken(token, TokenKind::kRefresh);
    // A token whose user no longer exists is refused just like an unknown token.
    UserRecord* user = rec != nullptr ? world_.FindUser(rec->user_id) : nullptr;
    if (user == nullptr) return Refuse(401, "invalid or expired refresh token");
    // Rotation: every refresh token works once.
    world_.RevokeToken(token);
    // The id is taken from user rather than rec, since rec points at the record that was just
    // revoked.
    api::Authorization auth{"user", std::to_string(user->id), {}, {}};
    auth.AccessToken = world_.IssueToken({.kind = TokenKind::kAccess, .user_id = user->id}, world_.Limits().access_ttl);
    auth.RefreshToken =
        world_.IssueToken({.kind = TokenKind::kRefresh, .user_id = user->id}, world_.Limits().refresh_ttl);
    ReplyJson(c.res, 200, auth);
    return {};
  });
}

// Apart from create and reset-password, each route takes the lock first and then calls
// RequireSelf. The record it yields is the live one, so edits take effect at once and the pointer
// must not be used after the lock is released. Path parameters go by position: 0 is the user, 1
// the app or email address.
void ApiService::AddUserRoutes() {
  On("PUT", "/v1/user/create", [this](Call& c) -> Outcome {
    api::CreateUserProps props;
    if (auto e = ReadJsonBody(c.req, props)) return std::unexpected(*e);
    if (!ValidEmail(props.Email)) return Refuse(400, "invalid email address");
    if (auto e = CheckDisplayName(props.DisplayName)) return std::unexpected(*e);
    if (auto e = CheckNewPassword(props.Password)) return std::unexpected(*e);
    MutexLock lock(world_.Mu());
    // The check and AddUser run under one lock, so two simultaneous requests for the same address
    // cannot both get past it.
    if (world_.FindUserByEmail(props.Email) != nullptr) return Refuse(409, "email address is already in use");
    UserRecord& user =
        world_.AddUser(std::string(TrimSpace(props.DisplayName)), props.Email, props.Password, /*validated=*/false);
    // Relies on AddUser having stored the address, as front() on an empty list is undefined.
    world_.SendValidationMail(user.emails.front());
    ReplyJson(c.res, 201, user.ToApi());
    return {};
  });

  On("POST", "/v1/user/reset-password", [this](Call& c) -> Outcome {
    EmailBody body;
    if (auto e = ReadJsonBody(c.req, body)) return std::unexpected(*e);
    if (!ValidEmail(body.Email)) return Refuse(400, "invalid email address");
    MutexLock lock(world_.Mu());
    // The answer is the same whether the address is known or not.
    if (world_.FindUserByEmail(body.Email) != nullptr) {
      world_.SendMail(Mail{body.Email,
                           "Password reset requested",
                           "A password reset was requested for your Orvanta account. The devstack does not reset "
                           "passwords; the demo accounts' passwords are in its README.\n",
                           {}});
    }
    ReplyNoContent(c.res);
    return {};
  });

  On("POST", "/v1/user/{user}/emails/validate", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto user = RequireSelf(c, 0);
    if (!user) return std::unexpected(user.error());
    TokenBody body;
    if (auto e = ReadJsonBody(c.req, body)) return std::unexpected(*e);
    // Records hold a key derived from the token rather than the token itself, so the submitted
    // token is converted the same way before comparing.
    const std::string key = TokenKey(body.Token);
    for (EmailRecord& e : (*user)->emails) {
      // An empty token_key marks an address with no token left to redeem, so it must never match.
      // The expiry is exclusive: a token that expires exactly now is already refused.
      if (!body.Token.empty() && !e.token_key.empty() && SecretEquals(e.token_key, key) &&
          world_.Now() < e.token_expires) {
        e.validated = true;
        // Clearing the key makes the token work once; a second attempt falls through to the 400
        // below.
        e.token_key.clear();
        ReplyNoContent(c.res);
        return {};
      }
    }
    return Refuse(400, "invalid or expired validation token");
  });

  On("GET", "/v1/user/{user}", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto user = RequireSelf(c, 0);
    if (!user) return std::unexpected(user.error());
    ReplyJson(c.res, 200, (*user)->ToApi());
    return {};
  });

  On("PATCH", "/v1/user/{user}", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto found = RequireSelf(c, 0);
    if (!found) return std::unexpected(found.error());
    // An empty string or a zero id means that the field stays as it is, so a request can change
    // any subset of the fields.
    api::UpdateUserProps props;
    if (auto e = ReadJsonBody(c.req, props)) return std::unexpected(*e);
    UserRecord& user = **found;
    // Everything is checked before anything changes.
    if (!props.DisplayName.empty()) {
      if (auto e = CheckDisplayName(props.DisplayName)) return std::unexpected(*e);
    }
    if (!props.NewPassword.empty()) {
      // The old password matters only when a new one is given; sent alone, it is ignored.
      if (props.OldPassword.empty()) return Refuse(400, "oldPassword is required to set a new password");
      if (auto e = CheckNewPassword(props.NewPassword)) return std::unexpected(*e);
      if (!CheckPassword(user.password, props.OldPassword)) return Refuse(403, "old password is incorrect");
    }
    if (!props.PrimaryEmail.empty()) {
      const EmailRecord* e = user.FindEmail(props.PrimaryEmail);
      if (e == nullptr) return Refuse(400, "primary email must be one of your addresses");
      // The primary address can sign in even when unvalidated, so an unvalidated one must not be
      // promoted here.
      if (!e->validated) return Refuse(400, "email address is not validated");
    }
    if (props.SteamID < 0 || props.DiscordID < 0) return Refuse(400, "invalid account link");
    if (!props.DisplayName.empty()) user.display_name = std::string(TrimSpace(props.DisplayName));
    if (!props.NewPassword.empty()) user.password = HashPassword(props.NewPassword);
    // The second lookup cannot return null, because the same address was found above under the
    // same lock. Storing the record's address keeps its spelling instead of the one in the
    // request.
    if (!props.PrimaryEmail.empty()) user.primary_email = user.FindEmail(props.PrimaryEmail)->address;
    // Zero means unchanged, so this route can replace an account link but not remove it.
    if (props.SteamID != 0) user.steam_id = props.SteamID;
    if (props.DiscordID != 0) user.discord_id = props.DiscordID;
    ReplyNoContent(c.res);
    return {};
  });

  On("PUT", "/v1/user/{user}/emails", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto user = RequireSelf(c, 0);
    if (!user) return std::unexpected(user.error());
    EmailBody body;
    if (auto e = ReadJsonBody(c.req, body)) return std::unexpected(*e);
    if (!ValidEmail(body.Email)) return Refuse(400, "invalid email address");
    if (world_.FindUserByEmail(body.Email) != nullptr) return Refuse(409, "email address is already in use");
    (*user)->emails.push_back(EmailRecord{body.Email, false, {}, {}});
    // The reference is taken after push_back, which may move the whole list and invalidate earlier
    // references. The new address starts out unvalidated, so it cannot become primary yet.
    world_.SendValidationMail((*user)->emails.back());
    ReplyNoContent(c.res);
    return {};
  });

  On("GET", "/v1/user/{user}/emails", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto user = RequireSelf(c, 0);
    if (!user) return std::unexpected(user.error());
    std::vector<api::UserEmail> out;
    for (const EmailRecord& e : (*user)->emails) out.push_back(api::UserEmail{e.address, (*user)->id, e.validated});
    ReplyJson(c.res, 200, out);
    return {};
  });

  On("DELETE", "/v1/user/{user}/emails/{email}", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto user = RequireSelf(c, 0);
    if (!user) return std::unexpected(user.error());
    EmailRecord* e = (*user)->FindEmail(c.params[1]);
    if (e == nullptr) return Refuse(404, "email address not found");
    // Compared without regard to case, so a different spelling cannot get round the rule. An
    // account therefore keeps its primary address until another one is promoted.
    if (ToLower(e->address) == ToLower((*user)->primary_email)) {
      return Refuse(400, "the primary email address cannot be removed");
    }
    // Matching on the element's location removes exactly the record that was found. Afterwards e
    // no longer refers to it and must not be used.
    std::erase_if((*user)->emails, [&](const EmailRecord& r) { return &r == e; });
    ReplyNoContent(c.res);
    return {};
  });

  On("POST", "/v1/user/{user}/emails/{email}/primary", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto user = RequireSelf(c, 0);
    if (!user) return std::unexpected(user.error());
    EmailRecord* e = (*user)->FindEmail(c.params[1]);
    if (e == nullptr) return Refuse(404, "email address not found");
    // The PATCH route applies the same rule to PrimaryEmail, so keep the two in step. They differ
    // for an address the user does not have: 404 here, 400 there.
    if (!e->validated) return Refuse(400, "email address is not validated");
    (*user)->primary_email = e->address;
    ReplyNoContent(c.res);
    return {};
  });

  On("POST", "/v1/user/{user}/emails/{email}/resend-validation", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto user = RequireSelf(c, 0);
    if (!user) return std::unexpected(user.error());
    EmailRecord* e = (*user)->FindEmail(c.params[1]);
    if (e == nullptr) return Refuse(404, "email address not found");
    // Checked before sending, so a validated address never gets another validation mail from this
    // route.
    if (e->validated) return Refuse(400, "email address is already validated");
    world_.SendValidationMail(*e);
    ReplyNoContent(c.res);
    return {};
  });

  On("GET", "/v1/user/{user}/publishers", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto user = RequireSelf(c, 0);
    if (!user) return std::unexpected(user.error());
    std::vector<api::Publisher> out;
    for (int64_t id : (*user)->publishers) {
      // Ids that no longer lead to a publisher are skipped, so the reply can be shorter than the
      // user's list.
      if (const Publisher* p = world_.FindPublisher(id)) out.push_back(api::Publisher{p->id, p->name});
    }
    ReplyJson(c.res, 200, out);
    return {};
  });

  On("GET", "/v1/user/{user}/apps/{app}/branches", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto user = RequireSelf(c, 0);
    if (!user) return std::unexpected(user.error());
    auto app = RequireApp(c, 1);
    if (!app) return std::unexpected(app.error());
    std::vector<api::Branch> out;
    for (const BranchRecord& b : (*app)->branches) {
      // Branches the user may not see are left out silently rather than refused; if none are
      // visible, the reply is 200 with an empty list.
      if (world_.BranchVisible(b, **user, **app)) out.push_back(world_.BranchToApi(**app, b));
    }
    ReplyJson(c.res, 200, out);
    return {};
  });

  On("POST", "/v1/user/{user}/apps/{app}/leases/token", [this](Call& c) -> Outcome {
    MutexLock lock(world_.Mu());
    auto user = RequireSelf(c, 0);
    if (!user) return std::unexpected(user.error());
    auto app = RequireApp(c, 1);
    if (!app) return std::unexpected(app.error());
    // The token carries both the user and the app id, which ties the lease to that pair, and it
    // gets its own lifetime, separate from those of access and refresh tokens.
    TokenBody answer{world_.IssueToken({.kind = TokenKind::kLease, .user_id = (*user)->id, .app_id = (*app)->id},
                                       world_.Limits().lease_ttl)};
    ReplyJson(c.res, 200, answer);
    return {};
  });
}

}  // namespace orv::devstack
