// The launcher's entry point: log files, the API client, the services, the
// desktop shell with its bindings, the start-up task, then the event loop
// until the user quits.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "app/backend_choice.h"
#include "app/binding_dummy.h"
#include "app/bindings.h"
#include "app/embedded_assets.h"
#include "app/handlers/handlers.h"
#include "app/log_writers.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "app/self_install.h"
#include "app/startup.h"
#include "app/uninstall_command.h"
#include "base/app_info.h"
#include "base/bus.h"
#include "base/json.h"
#include "base/log.h"
#include "game/config_store.h"
#include "game/game_settings_store.h"
#include "platform/credentials/credential_store.h"
#include "platform/system/elevation.h"
#include "services/app_state/app_state_service.h"
#include "shell/frontend.h"
#include "services/game_branch/game_branch_service.h"
#include "services/game_install/game_install_service.h"
#include "services/game_library/game_library_service.h"
#include "services/game_settings/game_settings_service.h"
#include "services/game_start/game_start_service.h"
#include "services/game_state/game_state_service.h"
#include "services/launcher_updater/launcher_updater_service.h"
#include "services/orvanta_scheme/orvanta_scheme.h"
#include "services/publisher/publisher_service.h"
#include "services/server_browser/server_browser_service.h"
#include "services/server_favorites/server_favorites_service.h"
#include "services/server_manager/server_manager_service.h"
#include "services/user/user_service.h"
#include "services/view/view_service.h"
#include "shell/application.h"

int main(int argc, char** argv) {
  using namespace orv;
  const std::vector<std::string> args(argv, argv + argc);

  // The console as it was before the log files: the headless desktop's
  // address (which carries the run's token) is printed there and nowhere
  // else, and a restarted launcher writes there too.
  const int console_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int console_err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);

  // 1. Log files; without them the launcher runs on and has nothing to close.
  CloseLogWriters close_logs;
  if (auto writers = setupLogWriters(); writers) {
    close_logs = std::move(*writers);
  } else {
    Logf("failed to set up log writers: {}", writers.error().Message());
  }
  // Every way out after this point: the copiers write what is in their
  // pipes and are joined before the process ends.
  const auto finish = [&](int status) {
    std::fflush(nullptr);  // what sits in stdio's buffers reaches the pipes first
    if (close_logs) close_logs();
    if (console_out >= 0) ::close(console_out);
    if (console_err >= 0) ::close(console_err);
    return status;
  };
  const auto fail = [&](const Error& e) {
    Logf("{}", e.Message());
    return finish(1);
  };

  // "--install" and "--uninstall" do only that.
  shell::AssetSet embedded;
  AddEmbeddedAssets(embedded);
  const auto self_install = [&]() -> Result<std::pair<SelfInstallPlaces, SelfInstallSource>> {
    auto places = DefaultSelfInstallPlaces();
    if (!places) return Fail(places.error());
    auto self = ExecutablePath();
    if (!self) return Fail(self.error());
    return std::pair{std::move(*places), SelfInstallSource{.program = std::move(*self), .assets = &embedded}};
  };
  if (args.size() > 1 && (args[1] == kInstallArg || args[1] == kUninstallArg)) {
    auto install = self_install();
    if (!install) return fail(install.error());
    if (args[1] == kUninstallArg) return finish(RunUninstallCommand(install->first, stdout));
    const bool start = std::getenv(kInstallNoStartEnv) == nullptr;
    return finish(RunInstallCommand(install->first, install->second, start, {}, stdout));
  }

  // 2. The URL scheme; "--register-scheme" ends the process here. A scheme
  // that cannot be registered only costs deep links.
  (void)scheme::EnsureRegistered(args);

  // 3. The one API client, on the installation's account API.
  auto api_client = api::NewApiClient("");
  if (!api_client) return fail(api_client.error());

  // "--uninstall-game APP BRANCH" ends the process here.
  if (auto code = RunUninstallGameCommand(args, **api_client, game::DefaultConfigStore(),
                                          handlers::DefaultInstallerSuccessDeps(game::DefaultConfigStore()),
                                          console_out >= 0 ? console_out : STDOUT_FILENO)) {
    return finish(*code);
  }

  // 4. The services, in binding order.
  BindingDummyService binding_dummy;
  AppStateService app_state;
  game::ConfigStore& game_store = game::DefaultConfigStore();
  GameBranchService game_branch(game_store);
  game::GameSettingsStore game_settings_store(GetAppDataPath());
  GameInstallService::Options install_options;
  install_options.settings = [&game_settings_store] { return game_settings_store.Get(); };
  GameInstallService game_install(**api_client, std::move(install_options));
  GameSettingsService game_settings(game_settings_store);
  GameStartService game_start(**api_client, game_store);
  GameStateService game_state(game_install, game_start, game_store);
  GameLibraryService game_library(
      game_install, game_state, game_store,
      {.steam = handlers::LibrarySteamHooks(handlers::DefaultInstallerSuccessDeps(game_store))});
  BackgroundUpdater background_updates(game_install, game_state, game_library, game_store, {});
  LauncherUpdaterService launcher_updater(LauncherUpdaterOptions{
      .stdout_fd = console_out >= 0 ? console_out : STDOUT_FILENO,
      .stderr_fd = console_err >= 0 ? console_err : STDERR_FILENO,
  });
  InstallUtil install_util;
  UserService user(**api_client, SystemCredentialStore());
  PublisherService publisher(**api_client);
  ServerBrowserService server_browser(**api_client);
  ServerFavoritesService server_favorites(**api_client, GetAppDataPath());
  ServerManagerService server_manager(**api_client);
  ViewService view;

  // 5. Deep links lead to the view service and the game-start service.
  const scheme::DeepLinkTargets deep_link_targets = scheme::ServiceTargets(view, game_start);

  // 6-8. The application with its bindings and the embedded pages.
  shell::BindingRegistry registry;
  DeclareBindings(registry);
  ProvideServices(registry, BoundServices{.binding_dummy = &binding_dummy,
                                          .app_state = &app_state,
                                          .game_branch = &game_branch,
                                          .game_install = &game_install,
                                          .game_library = &game_library,
                                          .game_settings = &game_settings,
                                          .game_start = &game_start,
                                          .game_state = &game_state,
                                          .launcher_updater = &launcher_updater,
                                          .install_util = &install_util,
                                          .user = &user,
                                          .publisher = &publisher,
                                          .server_browser = &server_browser,
                                          .server_favorites = &server_favorites,
                                          .server_manager = &server_manager,
                                          .view = &view});

  LauncherState state;
  auto backend = ChooseBackend();
  if (!backend) return fail(backend.error());
  const bool headless = (*backend)->Name() == "headless";

  // The first start of a downloaded copy offers to install it; the installed
  // copy then takes over with this start's arguments.
  if (auto install = self_install(); install && std::getenv(kNoInstallPromptEnv) == nullptr &&
                                     !IsInstalledCopy(install->second.program, install->first) &&
                                     !Exists(install->first.ProgramPath()).value_or(true)) {
    std::optional<bool> yes =
        (*backend)->AskYesNo("Orvanta Launcher", std::string(kInstallQuestion), "Install", "Run without installing");
    if (!yes && headless && ::isatty(STDIN_FILENO) == 1 && console_out >= 0) {
      const int fd = ::dup(console_out);
      if (std::FILE* console = fd >= 0 ? ::fdopen(fd, "w") : nullptr) {
        yes = AskOnConsole(stdin, console, kInstallQuestion);
        std::fclose(console);
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
    if (yes.value_or(false)) {
      const std::vector<std::string> rest(args.begin() + 1, args.end());
      const bool start = std::getenv(kInstallNoStartEnv) == nullptr;
      return finish(RunInstallCommand(install->first, install->second, start, rest, stdout));
    }
  }
  shell::ApplicationOptions options;
  options.name = "Orvanta Launcher";
  options.description = "Orvanta Launcher";
  options.args = args;
  options.bindings = &registry;
  AddEmbeddedAssets(options.assets);
  options.log_asset_requests = false;
  options.single_instance_id = std::string(kAppId);
  options.on_second_instance = [&state, &deep_link_targets](const shell::SecondStart& start) {
    handlers::handleSecondInstance(start.Args, deep_link_targets, [&state] { ShowAndFocusMainWindow(state); });
  };
  options.quit_on_last_window_closed = true;
  options.backend = std::move(*backend);
  auto app = shell::Application::Create(std::move(options));
  if (!app) {
    // A running launcher that took this start ends it well; one that did
    // not answer, or no desktop at all, is a failed start.
    if (app.error().Is(shell::ErrHandedToFirstInstance)) return finish(0);
    return fail(app.error());
  }
  shell::Application& application = **app;
  SetCurrentFrontend(&application);
  ShellUpdaterDesktop updater_desktop(application);
  launcher_updater.SetDesktop(&updater_desktop);
  // The updater outlives this scope's desktop object: it forgets it first.
  const std::unique_ptr<void, std::function<void(void*)>> forget_desktop(
      &updater_desktop, [&launcher_updater](void*) { launcher_updater.SetDesktop(nullptr); });

  // 9. Bus events on to the pages.
  view.HandleBusEvents();

  // 10. The saved sign-in, once, before the event loop.
  if (auto s = user.ServiceStartup(); !s) Logf("error during service startup: {}\n", s.error().Message());

  // 11.
  Logf("[main] arguments {}\n", V(args));

  // 12.
  GlobalBus().Subscribe(kMainInitializedEvent, [&args, &deep_link_targets](const MainWindowInitializedEventPayload&) {
    handlers::handleMainInitialized(args, deep_link_targets);
  });
  GlobalBus().Subscribe(events::InstallerSuccess, [deps = handlers::DefaultInstallerSuccessDeps(game_store)](
                                                      const InstallerSuccessEventPayload& event) {
    handlers::handleInstallerSuccess(event, deps);
  });

  if (headless) {
    const std::string line = "Orvanta Launcher is running without a display. Open its desktop in a browser:\n  " +
                             application.PageUrl("/", "desktop") + "\n";
    (void)WriteAll(console_out >= 0 ? console_out : STDOUT_FILENO, line);
    Logf("[shell] headless desktop on {}", application.Origin());
  }

  std::optional<QuitOnSignals> quit_on_signals;
  quit_on_signals.emplace([&application] { application.Quit(); });

  // 13. The start-up task beside the event loop; it starts the game-state monitor.
  std::unique_ptr<RunInterval> game_state_monitor;
  std::jthread startup([&] {
    runStartupTask(application, app_state, launcher_updater, state,
                   [&] { game_state_monitor = monitorGameStates(game_branch, game_state, app_state, game_store); });
  });

  background_updates.Start();

  // 14.
  if (auto s = application.Run(); !s) {
    Logf("{}", s.error().Message());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  quit_on_signals.reset();
  // A self-update still downloading ends now, without swapping.
  launcher_updater.Cancel();
  startup.join();
  game_state_monitor.reset();
  background_updates.Stop();
  game_library.Shutdown();
  // Installs still running end before the application they report to.
  game_install.Shutdown();
  app->reset();

  // 15.
  return finish(0);
}
