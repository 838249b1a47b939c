// Playing comes first: while a game runs, installs and updates follow the
// user's "While the game runs" setting (keep going, go slower, or wait), and
// go back to their own limit soon after the game has ended.
#pragma once

#include <functional>
#include <stop_token>
#include <thread>

#include "base/clock.h"
#include "game/records.h"
#include "services/game_install/game_install_service.h"

namespace orv {

// What the setting asks of the installs while a game runs or not.
WhilePlaying WhilePlayingFor(const game::GameSettings& settings, bool game_running);

class DownloadsWhilePlaying {
 public:
  struct Options {
    Clock* clock = nullptr;  // null: the system clock
    // How often to look; the end of a game reaches the installs within about
    // this time, with what the limiter takes to notice.
    Duration poll = std::chrono::seconds(1);
    std::function<bool()> game_running;            // required
    std::function<game::GameSettings()> settings;  // null: the defaults
  };
  DownloadsWhilePlaying(GameInstallService& install, Options options);
  // Stops and joins the thread.
  ~DownloadsWhilePlaying();
  DownloadsWhilePlaying(const DownloadsWhilePlaying&) = delete;
  DownloadsWhilePlaying& operator=(const DownloadsWhilePlaying&) = delete;

  void Start();
  void Stop();
  // One look, as the thread takes it every poll: the games are looked for
  // only while an install exists. Returns what the installs were told.
  WhilePlaying Check();
  // What the setting asks now, whether or not an install exists; for a run
  // about to start.
  WhilePlaying Now();

 private:
  GameInstallService& install_;
  Clock& clock_;
  Options options_;
  WhilePlaying told_;  // Check's thread only
  std::jthread thread_;
};

}  // namespace orv
