/*
 * Keeps a local copy of the signed-in user, the e-mail addresses and the publisher flag, and tells
 * the bus and the pages when they change. Login and LoadSavedAuthentication both sign in through
 * the API client and then run postAuthenticationHandler, which fetches the data, stores it,
 * announces it and saves the refresh token. The publisher check must come after that, because its
 * event carries the stored user. The mutex guards the three cached values, and the sign-in and
 * refresh paths make their API calls and publish outside it.
 */
#include "services/user/user_service.h"

#include <mutex>

#include "base/log.h"
#include "services/bus_events.h"

namespace orv {

namespace {
constexpr std::string_view kLoginEvent = "service:authenticateduser:login";
constexpr std::string_view kRefreshUserDataEvent = "service:authenticateduser:refresh-user-data";
constexpr std::string_view kPublisherEvent = "service:authenticateduser:publisher";
constexpr std::string_view kLogoutEvent = "service:authenticateduser:logout";
}  // namespace

UserService::UserService(api::ApiClient& api_client, CredentialStore& credentials, Frontend* frontend, Bus& bus)
    : apiClient_(api_client), credentials_(credentials), frontend_(frontend), bus_(bus) {
  // The account API rotates refresh tokens: the one saved at sign-in stops
  // working at the first renewal, so the saved sign-in follows every renewal.
  apiClient_.Client.SetOnRefreshTokenRenewed([this](const std::string& refresh_token) {
    // An empty token would overwrite the saved one, and LoadSavedAuthentication would then treat
    // the sign-in as missing.
    if (refresh_token.empty()) return;
    if (auto s = credentials_.Set(kCredentialService, kLoginCredentialKey, refresh_token); !s) {
      Logf("[UserService] Error saving renewed credential: {}", s.error().Message());
    }
  });
}

// The callback holds `this`, and the client is only borrowed and outlives the service. Left in
// place, the callback would run on a destroyed object at the next renewal.
UserService::~UserService() { apiClient_.Client.SetOnRefreshTokenRenewed({}); }

// The process-wide frontend is looked up on each call and may be null, so callers test the result
// before using it.
Frontend* UserService::frontend() { return frontend_ != nullptr ? frontend_ : CurrentFrontend(); }

Status UserService::ServiceStartup() {
  Logf("[UserService.ServiceStartup] Starting user service\n");
  // Having no saved sign-in is normal, for example on a first start, and passes silently. Other
  // errors are printed, and startup goes on.
  if (auto s = LoadSavedAuthentication(); !s && !s.error().Is(ErrNoSavedAuthentication)) {
    Printf("Error loading saved authentication:\n{}\n", s.error());
  }
  return {};
}

Status UserService::LoadSavedAuthentication() {
  Logf("[UserService.LoadSavedAuthentication] Loading authentication\n");
  auto saved = credentials_.Get(kCredentialService, kLoginCredentialKey);
  if (!saved && !saved.error().Is(ErrCredentialNotFound)) {
    Logf("KEYRING Error loading saved authentication: {}", saved.error());
    return Fail(saved.error());
  }
  // A missing entry and an empty one both end as ErrNoSavedAuthentication, the one error that
  // ServiceStartup does not print.
  if (!saved || saved->empty()) return Fail(ErrNoSavedAuthentication);
  Logf("[UserService.LoadSavedAuthentication] Successfully loaded saved authentication\n");

  // A refused token stays stored: the next start tries it again.
  if (auto s = apiClient_.Client.LoginWithRefreshToken(*saved); !s) return s;
  // Saves the credential again, because signing in with the stored token may have replaced it.
  if (auto s = postAuthenticationHandler(events::UserLoadedAuth.name, true); !s) return s;

  auto flag = credentials_.Get(kCredentialService, kIsPublisherCredentialKey);
  if (!flag && !flag.error().Is(ErrCredentialNotFound)) {
    Logf("[UserService.LoadSavedAuthentication] KEYRING Error loading is-publisher: {}", flag.error());
    return Fail(flag.error());
  }
  // The stored "1" grants nothing by itself; it only causes a fresh check against the API. Any
  // other value, or none, leads to the entry being deleted.
  if (flag && *flag == "1") {
    Logf("[UserService.LoadSavedAuthentication] Publisher flag set, will check for publisher access\n");
    handlePublisherCheck();
  } else {
    (void)credentials_.Delete(kCredentialService, kIsPublisherCredentialKey);
  }
  return {};
}

Status UserService::Login(const LoginProps& props) {
  Logf("[UserService.Login] User Login\n");
  if (auto s = apiClient_.Client.Login(props.Email, props.Password, true); !s) return s;
  if (auto s = postAuthenticationHandler(events::UserLogin.name, true); !s) return s;
  // Runs only after the user is stored, since the publisher event includes that record. The
  // clipboard text must match exactly, and the outcome of the check does not change what Login
  // returns.
  if (Frontend* fe = frontend()) {
    auto clipboard = fe->ClipboardText();
    if (clipboard && *clipboard == kPublisherTriggerText) {
      Logf("[UserService.Login] Publisher flag set, will check for publisher access\n");
      handlePublisherCheck();
    }
  }
  return {};
}

// Both fetches finish before anything is stored, so if either fails, the old user and addresses
// stay and no event goes out. `event_name` must be the name of UserLogin or UserLoadedAuth.
Status UserService::postAuthenticationHandler(std::string_view event_name, bool save) {
  Logf("[UserService.postAuthenticationHandler] Fetching user data\n");
  auto user = apiClient_.User.GetUser();
  if (!user) return Fail(user.error());
  auto emails = apiClient_.User.ListUserEmails();
  if (!emails) return Fail(emails.error());
  Logf("[UserService.postAuthenticationHandler] Received user data\n");

  UserAuthenticatedEventPayload authenticated;
  {
    WriterLock lock(mu_);
    user_ = *user;
    userEmails_ = *emails;
    // Copied under the same lock as the update, so the user, the addresses and the flag in the
    // event belong together. The lock is released before publishing, which lets handlers call
    // getters such as GetUser.
    authenticated = {*user_, userEmails_, isPublisher_};
  }

  // The bus needs the typed event, so the name is mapped back to it. This specific event goes out
  // before the general UserAuthenticated.
  if (event_name == events::UserLogin.name) {
    bus_.Publish(events::UserLogin, {*user});
  } else if (event_name == events::UserLoadedAuth.name) {
    bus_.Publish(events::UserLoadedAuth, {*user});
  } else {
    return Fail("unhandled event passed to postAuthenticationHandler");
  }
  bus_.Publish(events::UserAuthenticated, authenticated);
  Logf("[UserService.postAuthenticationHandler] Authentication event sent\n");
  if (Frontend* fe = frontend()) fe->Emit(kLoginEvent, authenticated.User);

  if (save) {
    Logf("[UserService.postAuthenticationHandler] Saving credential\n");
    // A failed save is only logged: the user is signed in for this session, and what suffers is
    // restoring the sign-in at the next start.
    if (auto s = saveCredential(); !s) {
      Logf("[UserService.postAuthenticationHandler] Error saving credential: {}", s.error());
    }
  }
  return {};
}

// Asks the client for its current refresh token instead of taking one as a parameter, so a token
// renewed since the sign-in is the one stored.
Status UserService::saveCredential() {
  auto auth = apiClient_.Client.GetAuth();
  if (!auth) return Fail(Errorf("error getting auth info, credential will not be saved: {}", auth.error()));
  if (auto s = credentials_.Set(kCredentialService, kLoginCredentialKey, auth->RefreshToken); !s) {
    return Fail(Errorf("error saving refresh token to keyring, credential was not saved: {}", s.error()));
  }
  return {};
}

// Has three outcomes: a failed lookup changes nothing, a match sets the flag and its stored entry,
// and a list without a match clears both.
void UserService::handlePublisherCheck() {
  auto publishers = apiClient_.User.ListUserPublishers();
  if (!publishers) return;  // flag and store stay as they are
  for (const api::Publisher& publisher : *publishers) {
    // The first match ends the search: with ids 4, 1, 9 and kToolsPublisherID 1, the 4 is skipped,
    // 1 matches and 9 is not looked at.
    if (publisher.ID != kToolsPublisherID) continue;
    (void)credentials_.Set(kCredentialService, kIsPublisherCredentialKey, "1");
    UserIsPublisherEventPayload payload;
    {
      WriterLock lock(mu_);
      isPublisher_ = true;
      // The user can be gone by now if a sign-out ran during the lookup; the payload then carries
      // an empty record.
      payload = {user_.value_or(api::User{}), publisher};
    }
    bus_.Publish(events::UserIsPublisher, payload);
    if (Frontend* fe = frontend()) fe->Emit(kPublisherEvent, std::string("1"));
    return;
  }
  (void)credentials_.Delete(kCredentialService, kIsPublisherCredentialKey);
  WriterLock lock(mu_);
  isPublisher_ = false;
}

Status UserService::Logout() {
  // The whole sign-out runs under the write lock, so no sign-in's data can
  // land between clearing and announcing.
  WriterLock lock(mu_);
  // The result is kept for the end, so an error from the API does not stop the local sign-out.
  Status result = apiClient_.Client.Logout();
  user_.reset();
  isPublisher_ = false;
  (void)credentials_.Delete(kCredentialService, kLoginCredentialKey);
  // Published while mu_ is held, so a handler that runs inside Publish must not call a method of
  // this service that takes the lock.
  bus_.Publish(events::UserLogout, {});
  if (Frontend* fe = frontend()) fe->EmitWithoutData(kLogoutEvent);
  return result;
}

// Fetches and swaps like postAuthenticationHandler, but saves no credential and publishes only
// UserAuthenticated. The publisher flag is carried over as it stands, without a new check.
Status UserService::RefreshUserData() {
  auto user = apiClient_.User.GetUser();
  if (!user) return Fail(user.error());
  auto emails = apiClient_.User.ListUserEmails();
  if (!emails) return Fail(emails.error());
  UserAuthenticatedEventPayload authenticated;
  {
    WriterLock lock(mu_);
    user_ = *user;
    userEmails_ = *emails;
    authenticated = {*user_, userEmails_, isPublisher_};
  }
  bus_.Publish(events::UserAuthenticated, authenticated);
  if (Frontend* fe = frontend()) fe->Emit(kRefreshUserDataEvent, authenticated.User);
  return {};
}

Status UserService::CreateUser(const api::CreateUserProps& props) { return apiClient_.User.CreateUser(props); }

// Returns a copy made under the reader lock, so the caller can keep it while another thread signs
// in or out.
api::User UserService::GetUser() {
  ReaderLock lock(mu_);
  return user_.value_or(api::User{});
}

// Changes the account first and then reloads, so the cached user and the pages pick up what the
// API now holds. A refused change returns before the reload.
Status UserService::UpdateUser(const api::UpdateUserProps& props) {
  if (auto s = apiClient_.User.UpdateUser(props); !s) return s;
  (void)RefreshUserData();  // the change itself went through
  return {};
}

// Answers from the cached flag without an API call; handlePublisherCheck and Logout are what
// change it.
bool UserService::IsPublisherUser() {
  ReaderLock lock(mu_);
  return isPublisher_;
}

std::vector<api::UserEmail> UserService::GetUserEmails() {
  ReaderLock lock(mu_);
  return userEmails_;
}

Status UserService::ResendEmailValidationEmail(const std::string& email) {
  return apiClient_.User.ResendEmailValidationEmail(email);
}

// Leaves the cached addresses alone; GetUserEmails shows the API's new data only after a
// RefreshUserData or another sign-in.
Status UserService::ValidateEmail(const std::string& token) { return apiClient_.User.ValidateUserEmail(token); }

Result<std::vector<api::Branch>> UserService::ListAvailableBranches(int64_t app_id) {
  return apiClient_.User.ListAppBranches(app_id);
}

}  // namespace orv
