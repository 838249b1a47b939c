// One install run of one branch, as the pages see it: it starts the
// installer, relays every progress snapshot to the pages, keeps the last one
// for polling, and announces a successful install on the bus.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "base/bus.h"
#include "base/sync.h"
#include "installer/installer.h"
#include "shell/frontend.h"

namespace orv {

// What a running game asks of the installs: nothing (the default), a lower
// download limit, or no new downloads until it ends.
struct WhilePlaying {
  int LimitKbps = 0;  // above 0: at most this fast, or the run's own limit when that is lower
  bool Hold = false;  // no download starts another file
  friend bool operator==(const WhilePlaying&, const WhilePlaying&) = default;
};

// The download limit of a run whose own limit is `own` (kbit/s, 0: none).
int DownloadLimitWhilePlaying(int own, const WhilePlaying& w);

class InstallController {
 public:
  InstallController(installer::InstallConfig config, installer::InstallOptions options, installer::InstallerEnv env,
                    Frontend* frontend = nullptr, Bus& bus = GlobalBus());
  // Stops a run that is still going and waits for its event handler.
  ~InstallController();
  InstallController(const InstallController&) = delete;
  InstallController& operator=(const InstallController&) = delete;

  // Starts the installer with the app's publishing-API token. The controller's
  // lock is not held while the installer prepares (an earlier run on the
  // folder may still be ending), so progress polls and Stop keep answering.
  Status Install(std::string lease_token) EXCLUDES(mu_);
  void Pause();
  void Resume();
  void Stop() EXCLUDES(mu_);
  bool IsRunning() EXCLUDES(mu_);
  // Registered, but its installer is still preparing (Install has not returned).
  bool IsStarting() EXCLUDES(mu_);
  // Blocks until the install has ended ("stopped" or "successful").
  void Wait() EXCLUDES(mu_);
  // Like Wait, but also returns (false) when the installer's stream closed
  // without a final state or when `stop` is requested.
  bool WaitEnded(std::stop_token stop) EXCLUDES(mu_);
  std::string GetState() EXCLUDES(mu_);
  std::pair<installer::InstallState, bool> GetProgress() EXCLUDES(mu_);
  [[nodiscard]] const installer::InstallConfig& Config() const { return config_; }
  // Applied to the installer at once and to one still to be made; kept apart
  // from Pause and Resume, which stay the player's.
  void SetWhilePlaying(WhilePlaying w) EXCLUDES(mu_);

 private:
  void handleEvents(installer::StateStream stream) EXCLUDES(mu_);
  void endInstaller() EXCLUDES(mu_);
  std::shared_ptr<installer::Installer> installer() EXCLUDES(mu_);

  installer::InstallConfig config_;  // the token is filled in by Install
  const installer::InstallOptions options_;
  installer::InstallerEnv env_;
  Frontend* frontend_;
  Bus& bus_;

  Mutex mu_;
  CondVar cv_;
  std::shared_ptr<installer::Installer> inst_ GUARDED_BY(mu_);
  std::string state_ GUARDED_BY(mu_);
  installer::InstallState progress_ GUARDED_BY(mu_);
  bool hasStarted_ GUARDED_BY(mu_) = false;
  bool starting_ GUARDED_BY(mu_) = false;       // Install is preparing the installer
  bool startedOnce_ GUARDED_BY(mu_) = false;    // Install succeeded (the run may have ended since)
  bool stopRequested_ GUARDED_BY(mu_) = false;  // Stop came before there was an installer to tell
  bool waiting_ GUARDED_BY(mu_) = false;        // the completion counter: raised at start, released at the end
  bool events_done_ GUARDED_BY(mu_) = false;
  WhilePlaying whilePlaying_ GUARDED_BY(mu_);
  // Set by Install under mu_ before the run starts; joined by the destructor alone.
  std::jthread events_;
};

}  // namespace orv
