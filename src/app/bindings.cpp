/*
 * Builds the table of operations the pages can call and hooks live objects up to it.
 * DeclareBindings records names, argument names and member-function pointers without touching an
 * instance, so it can run where no service has been constructed. ProvideServices then hands over
 * one pointer for each of the sixteen declared services. The two functions share nothing but the
 * registry passed to them, so a service added to one needs its counterpart in the other.
 */
#include "app/bindings.h"

#include "app/binding_dummy.h"
#include "services/app_state/app_state_service.h"
#include "services/game_branch/game_branch_service.h"
#include "services/game_install/game_install_service.h"
#include "services/game_library/game_library_service.h"
#include "services/game_settings/game_settings_service.h"
#include "services/game_start/game_start_service.h"
#include "services/game_state/game_state_service.h"
#include "services/launcher_updater/launcher_updater_service.h"
#include "services/publisher/publisher_service.h"
#include "services/server_browser/server_browser_service.h"
#include "services/server_favorites/server_favorites_service.h"
#include "services/server_manager/server_manager_service.h"
#include "services/user/user_service.h"
#include "services/view/view_service.h"

namespace orv {

// Each Service call opens an entry, and the chained Method calls add operations to it until the
// semicolon. The member pointer gives the C++ signature, while the strings supply what a template
// cannot read from it: the operation's name and its argument names. The compiler does not compare
// these strings with the C++ identifiers, so renaming a C++ method leaves the name seen by the
// pages unchanged until the string is edited too.
void DeclareBindings(shell::BindingRegistry& r) {
  r.Service<BindingDummyService>("BindingDummyService").Method<&BindingDummyService::Dummy>("Dummy", {"dummy"});
  // A Method call without a braced list declares an operation with no named arguments, as the
  // getters here do. Both setters call their single argument "value".
  r.Service<AppStateService>("AppStateService")
      .Method<&AppStateService::GetAppName>("GetAppName")
      .Method<&AppStateService::GetAppVersion>("GetAppVersion")
      .Method<&AppStateService::GetTermsOfServiceURL>("GetTermsOfServiceURL")
      .Method<&AppStateService::GetResetPasswordURL>("GetResetPasswordURL")
      .Method<&AppStateService::GetIsInBackground>("GetIsInBackground")
      .Method<&AppStateService::SetIsInBackground>("SetIsInBackground", {"value"})
      .Method<&AppStateService::GetIsActive>("GetIsActive")
      .Method<&AppStateService::SetIsActive>("SetIsActive", {"value"});
  // One branch is addressed by the pair appId and branchName, a pattern that recurs in the
  // services below. ListConfiguredBranches spans an app's branches and so takes the appId alone.
  r.Service<GameBranchService>("GameBranchService")
      .Method<&GameBranchService::ListConfiguredBranches>("ListConfiguredBranches", {"appId"})
      .Method<&GameBranchService::GetBranchConfig>("GetBranchConfig", {"appId", "branchName"})
      .Method<&GameBranchService::GetExeProductVersion>("GetExeProductVersion", {"appId", "branchName"});
  // Start differs from its neighbours: its second argument is "config", where Pause, Resume, Stop
  // and the two queries take "branchName". A caller therefore cannot reuse one argument pair for
  // the whole group.
  r.Service<GameInstallService>("GameInstallService")
      .Method<&GameInstallService::Start>("Start", {"appId", "config"})
      .Method<&GameInstallService::Pause>("Pause", {"appId", "branchName"})
      .Method<&GameInstallService::Resume>("Resume", {"appId", "branchName"})
      .Method<&GameInstallService::Stop>("Stop", {"appId", "branchName"})
      .Method<&GameInstallService::GetInstallerProgress>("GetInstallerProgress", {"appId", "branchName"})
      .Method<&GameInstallService::CheckForUpdate>("CheckForUpdate", {"appId", "branchName"})
      .Method<&GameInstallService::GetEmptyInstallProgress>("GetEmptyInstallProgress");
  // The SteamHooks type that GameLibraryService also defines is filled in by LibrarySteamHooks on
  // the C++ side. It is not declared here, so the pages have no direct operation for adding or
  // removing a Steam shortcut.
  r.Service<GameLibraryService>("GameLibraryService")
      .Method<&GameLibraryService::GetUninstallInfo>("GetUninstallInfo", {"appId", "branchName"})
      .Method<&GameLibraryService::Uninstall>("Uninstall", {"appId", "branchName", "removeUnlisted"})
      .Method<&GameLibraryService::MoveInstall>("MoveInstall", {"appId", "branchName", "newPath"})
      .Method<&GameLibraryService::MoveProgressRecord>("MoveProgressRecord", {"progress"});
  // The names in a list are plain strings, so swapping "user" and "password" would still compile.
  // Check their order against the C++ signature whenever a parameter moves.
  r.Service<GameSettingsService>("GameSettingsService")
      .Method<&GameSettingsService::GetGameSettings>("GetGameSettings")
      .Method<&GameSettingsService::SaveGameSettings>("SaveGameSettings", {"settings"})
      .Method<&GameSettingsService::GetProxyLogin>("GetProxyLogin")
      .Method<&GameSettingsService::SaveProxyLogin>("SaveProxyLogin", {"user", "password"});
  // The three StartGame forms are bound under distinct names instead of as overloads. They share
  // the leading appId and branchName and differ in the third argument: none, "profile" or
  // "options".
  r.Service<GameStartService>("GameStartService")
      .Method<&GameStartService::StartGame>("StartGame", {"appId", "branchName"})
      .Method<&GameStartService::StartGameWithProfile>("StartGameWithProfile", {"appId", "branchName", "profile"})
      .Method<&GameStartService::StartGameWithOptions>("StartGameWithOptions", {"appId", "branchName", "options"})
      .Method<&GameStartService::SpawnGameProcess>("SpawnGameProcess", {"appId", "branchName", "exec", "args"})
      .Method<&GameStartService::GetRunningPID>("GetRunningPID", {"appId", "branchName"})
      .Method<&GameStartService::DeleteRunningPID>("DeleteRunningPID", {"appId", "branchName"});
  r.Service<GameStateService>("GameStateService")
      .Method<&GameStateService::GetGameState>("GetGameState", {"appId", "branchName", "force"})
      .Method<&GameStateService::UpdateGameState>("UpdateGameState", {"appId", "branchName"})
      .Method<&GameStateService::GameStateEnum>("GameStateEnum", {"state"});
  // An enumeration has no instance behind it, so it has no counterpart in ProvideServices. Its
  // values come from the kGameStates table, which means a new state is added there and not in this
  // call.
  r.Enumeration({"GameState", kGameStates});
  r.Service<LauncherUpdaterService>("LauncherUpdaterService")
      .Method<&LauncherUpdaterService::ShowCheckingForUpdateWindow>("ShowCheckingForUpdateWindow")
      .Method<&LauncherUpdaterService::GetLatestRelease>("GetLatestRelease")
      .Method<&LauncherUpdaterService::CloseCheckingForUpdateWindow>("CloseCheckingForUpdateWindow", {"showMainWindow"})
      .Method<&LauncherUpdaterService::HasUpdateStarted>("HasUpdateStarted")
      .Method<&LauncherUpdaterService::HasUpdateAvailable>("HasUpdateAvailable")
      .Method<&LauncherUpdaterService::DoUpdate>("DoUpdate", {"delayMs"});
  // InstallUtil has no include named after it in this list. Taking the address of its members
  // needs the complete class, which arrives through one of the headers above, so removing an
  // include that looks unneeded can break this block.
  r.Service<InstallUtil>("InstallUtil")
      .Method<&InstallUtil::GetDefaultInstallPath>("GetDefaultInstallPath")
      .Method<&InstallUtil::ValidateInstallPath>("ValidateInstallPath", {"path"})
      .Method<&InstallUtil::PromptForInstallDirectory>("PromptForInstallDirectory", {"current"});
  // Login, CreateUser and UpdateUser all label their argument "props", but the label carries no
  // type. What each accepts is set by its own C++ signature, so the three need not take the same
  // fields.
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
  // GetAppVersion is also the name of an AppStateService operation, which takes no arguments. The
  // service name keeps the two apart, so operation names need to be distinct only within their
  // service.
  r.Service<PublisherService>("PublisherService")
      .Method<&PublisherService::ListAppAddons>("ListAppAddons", {"appId"})
      .Method<&PublisherService::ListAppBranches>("ListAppBranches", {"appId"})
      .Method<&PublisherService::CreateAppBranch>("CreateAppBranch", {"appId", "props"})
      .Method<&PublisherService::UpdateAppBranchPassword>("UpdateAppBranchPassword",
                                                          {"appId", "branchName", "password"})
      .Method<&PublisherService::UpdateAppBranchVersion>("UpdateAppBranchVersion", {"appId", "branchName", "versionId"})
      .Method<&PublisherService::ListRecentAppVersions>("ListRecentAppVersions", {"appId"})
      .Method<&PublisherService::GetAppVersion>("GetAppVersion", {"appId", "versionId"});
  // Joining or leaving a single queue names a serverId; reading the queue state and leaving all
  // queues need only the appId.
  r.Service<ServerBrowserService>("ServerBrowserService")
      .Method<&ServerBrowserService::ListServerSessions>("ListServerSessions", {"appId"})
      .Method<&ServerBrowserService::JoinServerQueue>("JoinServerQueue", {"appId", "serverId"})
      .Method<&ServerBrowserService::GetServerQueueState>("GetServerQueueState", {"appId"})
      .Method<&ServerBrowserService::LeaveServerQueue>("LeaveServerQueue", {"appId", "serverId"})
      .Method<&ServerBrowserService::LeaveAllServerQueues>("LeaveAllServerQueues", {"appId"});
  r.Service<ServerFavoritesService>("ServerFavoritesService")
      .Method<&ServerFavoritesService::ListFavoriteServers>("ListFavoriteServers", {"appId"})
      .Method<&ServerFavoritesService::SetFavoriteServer>("SetFavoriteServer", {"appId", "serverId", "favorite"});
  // These operations take no appId. Their arguments narrow from nothing, to a gardenKey, to a
  // gardenKey with a saplingId. Install, start and stop have operations of their own, while
  // RunSaplingAction receives the action's name and parameters as arguments.
  r.Service<ServerManagerService>("ServerManagerService")
      .Method<&ServerManagerService::ListGardens>("ListGardens")
      .Method<&ServerManagerService::FetchSaplingList>("FetchSaplingList", {"gardenKey"})
      .Method<&ServerManagerService::CreateKrelonServer>("CreateKrelonServer", {"gardenKey", "serverNumber"})
      .Method<&ServerManagerService::SaplingActionInstall>("SaplingActionInstall", {"gardenKey", "saplingId"})
      .Method<&ServerManagerService::SaplingActionStart>("SaplingActionStart", {"gardenKey", "saplingId"})
      .Method<&ServerManagerService::SaplingActionStop>("SaplingActionStop", {"gardenKey", "saplingId"})
      .Method<&ServerManagerService::RunSaplingAction>("RunSaplingAction",
                                                       {"gardenKey", "saplingId", "actionName", "parameters"});
  r.Service<ViewService>("ViewService").Method<&ViewService::Navigate>("Navigate", {"path"});
}

// Provide is given only a pointer and no name, so the pointer's type is what ties an instance to
// its declared entry. A field left unset in BoundServices is still null and is passed on as it is,
// since nothing is checked here. The struct holds raw pointers and frees nothing; the services
// stay owned by whoever filled it in.
void ProvideServices(shell::BindingRegistry& r, const BoundServices& s) {
  r.Provide(s.binding_dummy);
  r.Provide(s.app_state);
  r.Provide(s.game_branch);
  r.Provide(s.game_install);
  r.Provide(s.game_library);
  r.Provide(s.game_settings);
  r.Provide(s.game_start);
  r.Provide(s.game_state);
  r.Provide(s.launcher_updater);
  r.Provide(s.install_util);
  r.Provide(s.user);
  r.Provide(s.publisher);
  r.Provide(s.server_browser);
  r.Provide(s.server_favorites);
  r.Provide(s.server_manager);
  r.Provide(s.view);
}

}  // namespace orv
