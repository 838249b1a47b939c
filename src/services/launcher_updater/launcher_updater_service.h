// The launcher's self-update: the update window at start, the release feed,
// the download beside the running executable and the swap script that puts
// it in place and starts it again.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/sync.h"
#include "services/launcher_updater/release_feed.h"

namespace orv::net {
class HttpClient;
}

namespace orv {

// What the self-update needs of the desktop, and no more: its own window,
// the main window, and a last word to the user before the launcher quits.
// The launcher hands it the shell's; without one nothing is shown.
class UpdaterDesktop {
 public:
  virtual ~UpdaterDesktop() = default;
  // Opens the update window, or shows it again when it is open.
  virtual void ShowUpdateWindow() = 0;
  // Closes the update window; false when none was open.
  virtual bool CloseUpdateWindow() = 0;
  virtual void ShowMainWindow() = 0;
  // Shows `message` in a dialog titled `title`, waits for the user, then
  // quits the application.
  virtual void ReportAndQuit(const std::string& title, const std::string& message) = 0;
};

struct LauncherUpdaterOptions {
  // The feed address; empty: the release-feed base setting followed by
  // "/orvantalauncher/<os>-<arch>/RELEASES".
  std::string feed_url;
  // The running program; empty: this process's executable.
  std::string executable_path;
  // The arguments after the program path; unset: this process's.
  std::optional<std::vector<std::string>> args;
  // Where the download and the script are first written; empty: the system's.
  std::string temp_dir;
  // Where the restarted launcher's output goes.
  int stdout_fd = 1;
  int stderr_fd = 2;
  // Starts the swap script (a path) detached from this process.
  std::function<Status(const std::string& script)> run_script;
  // Ends the process after the script started; default: at once, status 0.
  std::function<void(int status)> exit_process;
  Clock* clock = nullptr;
  // Public keys that may sign the feed, as the setting spells them; unset:
  // the installation's setting. With none the feed is taken unsigned.
  std::optional<std::string> release_keys;
  // The most a download may bring; 0: the build's limit. A release that
  // lists its size may bring no more than that.
  int64_t max_download_bytes = 0;
  // The download of a new launcher: how long to reach its server, and how
  // long it may go without a byte before it counts as failed.
  Duration download_connect_timeout = std::chrono::seconds(30);
  Duration download_stall_timeout = std::chrono::seconds(30);
};

// RunUpdate's error when Cancel stopped it: nothing was swapped.
extern const Error ErrUpdateCancelled;

// The feed of this platform: "<base>/orvantalauncher/<os>-<arch>/RELEASES".
std::string ReleaseFeedUrl(const std::string& feed_base);

class LauncherUpdaterService {
 public:
  explicit LauncherUpdaterService(LauncherUpdaterOptions options = {});
  // Ends a check still under way.
  ~LauncherUpdaterService();
  LauncherUpdaterService(const LauncherUpdaterService&) = delete;
  LauncherUpdaterService& operator=(const LauncherUpdaterService&) = delete;
  // The desktop to show the update on, once it exists (before the event loop).
  void SetDesktop(UpdaterDesktop* desktop);

  void ShowCheckingForUpdateWindow();
  Result<ReleaseInfo> GetLatestRelease();
  void CloseCheckingForUpdateWindow(bool show_main_window);
  bool HasUpdateStarted();
  // Starts the release check now, beside the start-up: the feed is on its
  // way while the update window's page loads. The next HasUpdateAvailable
  // takes this answer instead of asking again; later ones ask anew.
  void PrefetchLatestRelease();
  Result<bool> HasUpdateAvailable();
  // On success the process ends; a failure closes the update window, shows
  // the failure in a message dialog and quits the application.
  void DoUpdate(int64_t delay_ms);

  // The steps of DoUpdate, for tests: the error text is the dialog's message.
  Status RunUpdate(int64_t delay_ms);
  // Downloads and checks the release into "<program>.update".
  Status downloadRelease(const ReleaseInfo& release);
  Status restartLauncher();
  // The launcher is quitting: an update under way stops where it is (its
  // download too), swaps nothing and shows no dialog. Any thread.
  void Cancel();

 private:
  // Fetches the feed's signature file and checks `feed` against it.
  Status CheckSignature(net::HttpClient& client, std::string_view feed, const std::vector<std::string>& keys);

  LauncherUpdaterOptions options_;
  std::stop_source cancel_;
  std::atomic<UpdaterDesktop*> desktop_{nullptr};
  std::atomic<bool> updateStarted_{false};

  Mutex prefetch_mu_;
  CondVar prefetch_cv_;
  std::optional<Result<ReleaseInfo>> prefetched_ GUARDED_BY(prefetch_mu_);
  bool prefetch_pending_ GUARDED_BY(prefetch_mu_) = false;  // started, answer not yet taken
  std::jthread prefetch_;
};

}  // namespace orv
