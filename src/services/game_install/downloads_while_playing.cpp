/*
 * A thread asks about once per poll whether a game runs, turns the user's setting into a hold, a
 * limit or neither, and hands that to the install service. Start launches the thread, and Stop
 * ends and joins it. Now answers the same question for a run about to start, without touching the
 * thread's state or the service.
 */
#include "services/game_install/downloads_while_playing.h"

#include "base/log.h"

namespace orv {

WhilePlaying WhilePlayingFor(const game::GameSettings& s, bool game_running) {
  if (!game_running) return {};
  if (s.WhileGameRuns == game::kWhileGameRunsPause) return {.Hold = true};
  if (s.WhileGameRuns == game::kWhileGameRunsLimit) return {.LimitKbps = s.WhileGameRunsLimitKbps};
  return {};
}

DownloadsWhilePlaying::DownloadsWhilePlaying(GameInstallService& install, Options options)
    : install_(install),
      clock_(options.clock != nullptr ? *options.clock : RealClock()),
      options_(std::move(options)) {}

DownloadsWhilePlaying::~DownloadsWhilePlaying() { Stop(); }

void DownloadsWhilePlaying::Start() {
  thread_ = std::jthread([this](std::stop_token stop) {
    do {
      (void)Check();
    } while (clock_.Sleep(options_.poll, stop));
  });
}

void DownloadsWhilePlaying::Stop() {
  // Lets the destructor follow an explicit Stop, or a Start that never happened.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

WhilePlaying DownloadsWhilePlaying::Now() {
  const bool running = options_.game_running && options_.game_running();
  return WhilePlayingFor(options_.settings ? options_.settings() : game::GameSettings{}, running);
}

WhilePlaying DownloadsWhilePlaying::Check() {
  // Without an install nothing is to be told, and the process list is not
  // read every second for nothing.
  const bool running = install_.HasInstallers() && options_.game_running && options_.game_running();
  const WhilePlaying w = WhilePlayingFor(options_.settings ? options_.settings() : game::GameSettings{}, running);
  if (w != told_) {
    if (w.Hold) {
      Logf("[DownloadsWhilePlaying] a game runs: downloads wait for its end\n");
    } else if (w.LimitKbps > 0) {
      Logf("[DownloadsWhilePlaying] a game runs: downloads at most {} kbit/s\n", w.LimitKbps);
    } else {
      Logf("[DownloadsWhilePlaying] downloads at their own limit again\n");
    }
    // Only the logging depends on a change; the service is told at every look, so an install
    // registered with an older answer is corrected at the next one.
    told_ = w;
  }
  install_.SetWhilePlaying(w);
  return w;
}

}  // namespace orv
