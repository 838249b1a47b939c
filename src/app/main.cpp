// The launcher's entry point: log files, the API client, the services, the
// desktop shell with its bindings, the start-up task, then the event loop
// until the user quits. Each step is a function below; main reads as the
// order they run in.
#include <unistd.h>

#include <atomic>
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
#include "app/handlers/notifications.h"
#include "app/log_writers.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "app/self_install.h"
#include "app/startup.h"
#include "app/std_streams.h"
#include "app/uninstall_command.h"
#include "base/app_info.h"
#include "base/bus.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "game/config_store.h"
#include "game/game_settings_store.h"
#include "platform/credentials/credential_store.h"
#include "platform/system/elevation.h"
#include "services/app_state/app_state_service.h"
#include "services/game_branch/game_branch_service.h"
#include "services/game_install/downloads_while_playing.h"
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
#include "shell/frontend.h"

namespace orv {
namespace {

// The console as it was before the log files: the headless desktop's
// address (which carries the run's token) is printed there and nowhere
// else, and a restarted launcher writes there too.
struct Console {
  int out = -1;
  int err = -1;
  int Out() const { return out >= 0 ? out : STDOUT_FILENO; }
  int Err() const { return err >= 0 ? err : STDERR_FILENO; }
};

Console KeepConsole() {
  return {.out = std_streams::Duplicate(STDOUT_FILENO).Release(),
          .err = std_streams::Duplicate(STDERR_FILENO).Release()};
}

// Without log files the launcher runs on and has nothing to close.
CloseLogWriters StartLogFiles() {
  auto writers = setupLogWriters();
  if (writers) return std::move(*writers);
  Logf("failed to set up log writers: {}", writers.error().Message());
  return {};
}

Result<std::pair<SelfInstallPlaces, SelfInstallSource>> SelfInstallOf(const shell::AssetSet& embedded) {
  auto places = DefaultSelfInstallPlaces();
  if (!places) return Fail(places.error());
  auto self = ExecutablePath();
  if (!self) return Fail(self.error());
  return std::pair{std::move(*places), SelfInstallSource{.program = std::move(*self), .assets = &embedded}};
}

bool StartAfterInstall() { return std::getenv(kInstallNoStartEnv) == nullptr; }

// The install engine's waits as the environment sets them: browser tests run
// the real launcher and cannot sit out a 15 s stall mark or back-offs of
// minutes. Unset or unreadable values keep the engine's own.
installer::InstallerEnv InstallerEnvFromEnvironment() {
  installer::InstallerEnv env;
  if (auto d = WaitFromEnv("ORVANTA_DOWNLOAD_STALL_AFTER_MS")) env.stall_after = *d;
  if (auto d = WaitFromEnv("ORVANTA_DOWNLOAD_FIRST_BACKOFF_MS")) env.first_backoff = *d;
  return env;
}

// The first start of a downloaded copy offers to install it, in a dialog or,
// without a display, on the terminal. Yes when the player accepted.
bool PlayerWantsSelfInstall(const std::pair<SelfInstallPlaces, SelfInstallSource>& install, shell::Backend& backend,
                            const Console& console) {
  if (std::getenv(kNoInstallPromptEnv) != nullptr || IsInstalledCopy(install.second.program, install.first) ||
      Exists(install.first.ProgramPath()).value_or(true)) {
    return false;
  }
  std::optional<bool> yes =
      backend.AskYesNo("Orvanta Launcher", std::string(kInstallQuestion), "Install", "Run without installing");
  if (!yes && backend.Name() == "headless" && std_streams::IsTerminal(STDIN_FILENO) && console.out >= 0) {
    const int fd = ::dup(console.out);
    if (std::FILE* terminal = fd >= 0 ? ::fdopen(fd, "w") : nullptr) {
      yes = AskOnConsole(stdin, terminal, kInstallQuestion);
      std::fclose(terminal);
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  return yes.value_or(false);
}

// Every service of the launcher, built in binding order and torn down in
// the reverse.
struct Services {
  Services(api::ApiClient& api, const Console& console)
      : game_store(game::DefaultConfigStore()),
        game_branch(game_store),
        game_settings_store(GetAppDataPath()),
        notifications(notificationDeps()),
        game_install(api, InstallOptions()),
        game_settings(game_settings_store),
        game_start(api, game_store),
        game_state(game_install, game_start, game_store),
        game_library(game_install, game_state, game_store,
                     {.steam = handlers::LibrarySteamHooks(handlers::DefaultInstallerSuccessDeps(game_store))}),
        background_updates(
            game_install, game_state, game_library, game_store,
            {.starting = [this](const std::string& app_id, const std::string& branch,
                                bool starting) { notifications.BackgroundUpdateStarting(app_id, branch, starting); }}),
        downloads_while_playing(game_install, {.game_running = [this] { return game_state.AnyGameRunning(); },
                                               .settings = [this] { return game_settings_store.Get(); }}),
        launcher_updater(LauncherUpdaterOptions{.stdout_fd = console.Out(), .stderr_fd = console.Err()}),
        user(api, SystemCredentialStore()),
        publisher(api),
        server_browser(api),
        server_favorites(api, GetAppDataPath()),
        server_manager(api) {
    server_browser.SetQueueStateObserver([this](int64_t app_id, const api::ClientListServerQueueState& state) {
      notifications.OnQueueState(app_id, state);
    });
  }
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  GameInstallService::Options InstallOptions() {
    GameInstallService::Options options;
    options.settings = [this] { return game_settings_store.Get(); };
    options.while_playing = [this] { return downloads_while_playing.Now(); };
    options.installer_env = InstallerEnvFromEnvironment;
    return options;
  }

  handlers::NotificationDeps notificationDeps() {
    return {.show =
                [this](const Notification& n) {
                  if (shell::Application* app = desktop.load()) app->Notify(n);
                },
            .enabled = [this] { return game_settings_store.Get().DesktopNotifications; },
            .out_of_sight = [this] { return app_state.GetIsInBackground() || !app_state.GetIsActive(); },
            .game_name =
                [this](const std::string& app_id, const std::string& install_path) {
                  return handlers::GameNameFromRecords(game_store, app_id, install_path);
                }};
  }

  BoundServices Bound() {
    return {.binding_dummy = &binding_dummy,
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
            .view = &view};
  }

  BindingDummyService binding_dummy;
  AppStateService app_state;
  game::ConfigStore& game_store;
  GameBranchService game_branch;
  game::GameSettingsStore game_settings_store;
  // Set while the application is there to show notifications.
  std::atomic<shell::Application*> desktop{nullptr};
  handlers::DesktopNotifications notifications;
  GameInstallService game_install;
  GameSettingsService game_settings;
  GameStartService game_start;
  GameStateService game_state;
  GameLibraryService game_library;
  BackgroundUpdater background_updates;
  DownloadsWhilePlaying downloads_while_playing;
  LauncherUpdaterService launcher_updater;
  InstallUtil install_util;
  UserService user;
  PublisherService publisher;
  ServerBrowserService server_browser;
  ServerFavoritesService server_favorites;
  ServerManagerService server_manager;
  ViewService view;
};

shell::ApplicationOptions LauncherWindowOptions(const std::vector<std::string>& args, shell::BindingRegistry& registry,
                                                LauncherState& state, const scheme::DeepLinkTargets& deep_link_targets,
                                                std::unique_ptr<shell::Backend> backend) {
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
  options.backend = std::move(backend);
  return options;
}

void PrintHeadlessAddress(shell::Application& application, const Console& console) {
  const std::string line = "Orvanta Launcher is running without a display. Open its desktop in a browser:\n  " +
                           application.PageUrl("/", "desktop") + "\n";
  // The address is also in the log; a closed console loses only this copy.
  (void)WriteAll(console.Out(), line);
  Logf("[shell] headless desktop on {}", application.Origin());
}

// Runs the window until the player quits, then ends what still works in
// the background, each before what it reports to. An event loop that
// failed ends the process at once: the start-up task may be waiting on it.
void RunUntilQuit(shell::Application& application, Services& s, LauncherState& state) {
  std::optional<QuitOnSignals> quit_on_signals;
  quit_on_signals.emplace([&application] { application.Quit(); });

  // The start-up task beside the event loop; it starts the game-state monitor.
  std::unique_ptr<RunInterval> game_state_monitor;
  std::jthread startup([&] {
    runStartupTask(application, s.app_state, s.launcher_updater, state, [&] {
      game_state_monitor = monitorGameStates(s.game_branch, s.game_state, s.app_state, s.game_store);
    });
  });
  s.background_updates.Start();
  s.downloads_while_playing.Start();

  if (auto run = application.Run(); !run) {
    Logf("{}", run.error().Message());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  quit_on_signals.reset();
  // A self-update still downloading ends now, without swapping.
  s.launcher_updater.Cancel();
  startup.join();
  game_state_monitor.reset();
  s.background_updates.Stop();
  s.downloads_while_playing.Stop();
  s.game_library.Shutdown();
  // Installs still running end before the application they report to.
  s.game_install.Shutdown();
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv) {
  using namespace orv;
  const std::vector<std::string> args(argv, argv + argc);
  const Console console = KeepConsole();
  CloseLogWriters close_logs = StartLogFiles();
  TraceStartup("log files open");
  // Every way out after this point: the copiers write what is in their
  // pipes and are joined before the process ends.
  const auto finish = [&](int status) {
    std::fflush(nullptr);  // what sits in stdio's buffers reaches the pipes first
    if (close_logs) close_logs();
    if (console.out >= 0) ::close(console.out);
    if (console.err >= 0) ::close(console.err);
    return status;
  };
  const auto fail = [&](const Error& e) {
    Logf("{}", e.Message());
    return finish(1);
  };

  // "--install" and "--uninstall" do only that.
  shell::AssetSet embedded;
  AddEmbeddedAssets(embedded);
  if (args.size() > 1 && (args[1] == kInstallArg || args[1] == kUninstallArg)) {
    auto install = SelfInstallOf(embedded);
    if (!install) return fail(install.error());
    if (args[1] == kUninstallArg) return finish(RunUninstallCommand(install->first, stdout));
    return finish(RunInstallCommand(install->first, install->second, StartAfterInstall(), {}, stdout));
  }

  // "--register-scheme" ends the process here. A scheme that cannot be
  // registered only costs deep links.
  (void)scheme::EnsureRegistered(args);

  auto api_client = api::NewApiClient("");
  if (!api_client) return fail(api_client.error());

  // "--uninstall-game APP BRANCH" ends the process here.
  if (auto code =
          RunUninstallGameCommand(args, **api_client, game::DefaultConfigStore(),
                                  handlers::DefaultInstallerSuccessDeps(game::DefaultConfigStore()), console.Out())) {
    return finish(*code);
  }

  Services services(**api_client, console);
  // Before the first request: the saved sign-in and the release check go
  // through the proxy too.
  services.game_settings.ApplyProxy();
  TraceStartup("services built");
  // Deep links lead to the view service and the game-start service.
  const scheme::DeepLinkTargets deep_link_targets = scheme::ServiceTargets(services.view, services.game_start);
  shell::BindingRegistry registry;
  DeclareBindings(registry);
  ProvideServices(registry, services.Bound());

  auto backend = ChooseBackend();
  if (!backend) return fail(backend.error());
  const bool headless = (*backend)->Name() == "headless";
  TraceStartup(fmt::format("desktop chosen: {}", (*backend)->Name()));
  // An accepted install hands over to the installed copy with this start's arguments.
  if (auto install = SelfInstallOf(embedded); install && PlayerWantsSelfInstall(*install, **backend, console)) {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    return finish(RunInstallCommand(install->first, install->second, StartAfterInstall(), rest, stdout));
  }

  LauncherState state;
  auto app =
      shell::Application::Create(LauncherWindowOptions(args, registry, state, deep_link_targets, std::move(*backend)));
  if (!app) {
    // A running launcher that took this start ends it well; one that did
    // not answer, or no desktop at all, is a failed start.
    if (app.error().Is(shell::ErrHandedToFirstInstance)) return finish(0);
    return fail(app.error());
  }
  shell::Application& application = **app;
  TraceStartup("desktop, bridge and single instance up");
  SetCurrentFrontend(&application);
  ShellUpdaterDesktop updater_desktop(application);
  services.launcher_updater.SetDesktop(&updater_desktop);
  // The updater outlives this scope's desktop object: it forgets it first.
  const std::unique_ptr<void, std::function<void(void*)>> forget_desktop(
      &updater_desktop, [&services](void*) { services.launcher_updater.SetDesktop(nullptr); });

  services.view.HandleBusEvents();
  // The saved sign-in, once, before the event loop.
  if (auto s = services.user.ServiceStartup(); !s) Logf("error during service startup: {}\n", s.error().Message());
  TraceStartup("saved sign-in read");
  Logf("[main] arguments {}\n", V(args));
  const Subscription on_main_initialized = GlobalBus().Subscribe(
      kMainInitializedEvent, [&args, &deep_link_targets](const MainWindowInitializedEventPayload&) {
        handlers::handleMainInitialized(args, deep_link_targets);
      });
  services.desktop = &application;
  const Subscription on_installer_done = GlobalBus().Subscribe(
      events::InstallerSuccess,
      [&services](const InstallerSuccessEventPayload& event) { services.notifications.OnInstallerSuccess(event); });
  const Subscription on_installer_failed = GlobalBus().Subscribe(
      events::InstallerFailed,
      [&services](const InstallerFailedEventPayload& event) { services.notifications.OnInstallerFailed(event); });
  const Subscription on_installer_success = GlobalBus().Subscribe(
      events::InstallerSuccess,
      [deps = handlers::DefaultInstallerSuccessDeps(services.game_store)](const InstallerSuccessEventPayload& event) {
        handlers::handleInstallerSuccess(event, deps);
      });
  if (headless) PrintHeadlessAddress(application, console);

  RunUntilQuit(application, services, state);
  services.desktop = nullptr;
  app->reset();
  return finish(0);
}
