#include "app/bindings.h"

#include "app/binding_dummy.h"
#include "services/app_state/app_state_service.h"
#include "services/launcher_updater/launcher_updater_service.h"
#include "services/user/user_service.h"
#include "services/view/view_service.h"

namespace orv {

void DeclareBindings(shell::BindingRegistry& r) {
  r.Service<BindingDummyService>("BindingDummyService").Method<&BindingDummyService::Dummy>("Dummy", {"dummy"});
  r.Service<AppStateService>("AppStateService")
      .Method<&AppStateService::GetAppName>("GetAppName")
      .Method<&AppStateService::GetAppVersion>("GetAppVersion")
      .Method<&AppStateService::GetIsInBackground>("GetIsInBackground")
      .Method<&AppStateService::SetIsInBackground>("SetIsInBackground", {"value"})
      .Method<&AppStateService::GetIsActive>("GetIsActive")
      .Method<&AppStateService::SetIsActive>("SetIsActive", {"value"});
  r.Service<LauncherUpdaterService>("LauncherUpdaterService")
      .Method<&LauncherUpdaterService::ShowCheckingForUpdateWindow>("ShowCheckingForUpdateWindow")
      .Method<&LauncherUpdaterService::GetLatestRelease>("GetLatestRelease")
      .Method<&LauncherUpdaterService::CloseCheckingForUpdateWindow>("CloseCheckingForUpdateWindow",
                                                                     {"showMainWindow"})
      .Method<&LauncherUpdaterService::HasUpdateStarted>("HasUpdateStarted")
      .Method<&LauncherUpdaterService::HasUpdateAvailable>("HasUpdateAvailable")
      .Method<&LauncherUpdaterService::DoUpdate>("DoUpdate", {"delayMs"});
  r.Service<UserService>("UserService")
      .Method<&UserService::Login>("Login", {"props"})
      .Method<&UserService::Logout>("Logout")
      .Method<&UserService::CreateUser>("CreateUser", {"props"})
      .Method<&UserService::GetUser>("GetUser")
      .Method<&UserService::UpdateUser>("UpdateUser", {"props"})
      .Method<&UserService::RefreshUserData>("RefreshUserData")
      .Method<&UserService::IsPublisherUser>("IsPublisherUser")
      .Method<&UserService::GetUserEmails>("GetUserEmails")
      .Method<&UserService::ResendEmailValidationEmail>("ResendEmailValidationEmail", {"email"})
      .Method<&UserService::ValidateEmail>("ValidateEmail", {"token"})
      .Method<&UserService::ListAvailableBranches>("ListAvailableBranches", {"appId"})
      .Method<&UserService::LoadSavedAuthentication>("LoadSavedAuthentication");
  r.Service<ViewService>("ViewService").Method<&ViewService::Navigate>("Navigate", {"path"});
}

void ProvideServices(shell::BindingRegistry& r, const BoundServices& s) {
  r.Provide(s.binding_dummy);
  r.Provide(s.app_state);
  r.Provide(s.launcher_updater);
  r.Provide(s.user);
  r.Provide(s.view);
}

}  // namespace orv
