/*
 * Runs the installer of one branch and relays what it reports. Install creates the installer and
 * starts a thread that takes snapshots from its stream, stores the latest for the getters, emits
 * it to the pages and publishes success or failure on the bus. Pause, Resume and Stop copy the
 * installer pointer under the lock and call it after unlocking; the states that follow come back
 * through the stream. A stopped or successful snapshot ends the run and wakes the waiters.
 */
#include "services/game_install/install_controller.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "services/bus_events.h"

namespace orv {

// The lower of the run's own limit and the game's.
int DownloadLimitWhilePlaying(int own, const WhilePlaying& w) {
  // Zero means no limit on either side. With a game limit of 5000, an own limit of 0 gives 5000,
  // 3000 stays 3000, and 8000 becomes 5000.
  if (w.LimitKbps <= 0) return own;
  return own > 0 ? std::min(own, w.LimitKbps) : w.LimitKbps;
}

namespace {

// Neither call sends a snapshot, so both may be made under the controller's lock.
void applyWhilePlaying(installer::Installer& inst, const installer::InstallOptions& options, const WhilePlaying& w) {
  inst.SetDownloadLimit(DownloadLimitWhilePlaying(options.MaxDownloadSpeedKbps, w));
  inst.HoldDownloads(w.Hold);
}

}  // namespace

InstallController::InstallController(installer::InstallConfig config, installer::InstallOptions options,
                                     installer::InstallerEnv env, Frontend* frontend, Bus& bus)
    : config_(std::move(config)), options_(options), env_(std::move(env)), frontend_(frontend), bus_(bus) {}

// The event thread uses this object, so it is joined before the members go; stopping the installer
// first lets its stream end. The last reference must not be dropped on that thread, which would
// then join itself.
InstallController::~InstallController() {
  if (auto inst = installer()) inst->Stop();
  if (events_.joinable()) events_.join();
}

std::shared_ptr<installer::Installer> InstallController::installer() {
  MutexLock lock(mu_);
  return inst_;
}

Status InstallController::Install(std::string lease_token) {
  std::shared_ptr<installer::Installer> inst;
  {
    MutexLock lock(mu_);
    if (hasStarted_ || starting_) return Fail("install already started");
    Printf("Starting Installer\n");
    config_.AppLeaseToken = std::move(lease_token);
    inst = std::make_shared<installer::Installer>(options_, config_, env_);
    // Applied before the run starts and under the same lock that publishes the installer, so a
    // concurrent SetWhilePlaying is either read here or reaches the installer itself.
    applyWhilePlaying(*inst, options_, whilePlaying_);
    // Reachable by Stop from here on; a Stop that came earlier is passed on.
    inst_ = inst;
    starting_ = true;
    if (stopRequested_) inst->Stop();
  }
  // Called without the lock, so Stop and the getters keep answering while the installer prepares.
  auto stream = inst->StartInstaller();
  MutexLock lock(mu_);
  starting_ = false;
  if (!stream) {
    inst_.reset();
    Logf("Error starting installer: {}\n", stream.error().Message());
    return Fail(stream.error());
  }
  waiting_ = true;
  events_done_ = false;
  // The lock is still held here, so the new thread cannot store a snapshot or end the run before
  // the flags below are set, however short the run is.
  events_ = std::jthread([this, s = *stream] { handleEvents(s); });
  hasStarted_ = true;
  startedOnce_ = true;
  return {};
}

void InstallController::handleEvents(installer::StateStream stream) {
  const std::string event =
      fmt::format("service:installcontroller:{}:{}:{}", config_.AppId, config_.Branch, "progress");
  // Told once per failure: jobs failing together each report "error" (the
  // run pauses after the first); a run resumed that fails again is news again.
  bool failed = false;
  while (auto s = stream->Receive()) {
    Printf("Event: {}\n", V(*s));
    {
      MutexLock lock(mu_);
      state_ = s->State;
      progress_ = *s;
    }
    Frontend* frontend = frontend_ != nullptr ? frontend_ : CurrentFrontend();
    if (frontend != nullptr) frontend->Emit(event, *s);
    // Re-arms the failure event: error, error, installing, error publishes twice.
    if (s->State == installer::kStateInstalling) failed = false;
    if (s->State == installer::kStateError) {
      Logf("Installer Error: {}\n", s->ErrorMessage);
      if (!failed) {
        failed = true;
        bus_.Publish(events::InstallerFailed,
                     InstallerFailedEventPayload{config_.AppId, config_.Branch, config_.InstallPath, s->ErrorMessage});
      }
    }
    if (s->State == installer::kStateStopped) {
      Logf("Installer Stopped: {:.2f} Minutes\n", s->DurationSec / 60.0);
      endInstaller();
      break;
    }
    if (s->State == installer::kStateSuccessful) {
      Logf("Installer Success: {:.2f} Minutes\n", s->DurationSec / 60.0);
      // The run is ended before the event goes out, so a subscriber already finds IsRunning false.
      endInstaller();
      bus_.Publish(events::InstallerSuccess,
                   InstallerSuccessEventPayload{config_.AppId, config_.Branch, config_.InstallPath});
      break;
    }
  }
  MutexLock lock(mu_);
  events_done_ = true;
  cv_.NotifyAll();
}

void InstallController::endInstaller() {
  std::shared_ptr<installer::Installer> ended;
  {
    MutexLock lock(mu_);
    state_.clear();
    progress_ = {};
    ended = std::move(inst_);
    hasStarted_ = false;
    waiting_ = false;
    cv_.NotifyAll();
  }
  // The run may still be closing its stream; that wait happens without the lock.
  ended.reset();
}

// Forwarded without holding mu: the installer hands the resulting snapshot to
// the event handler, which needs mu to store it.
void InstallController::Pause() {
  if (auto inst = installer()) inst->Pause();
}
void InstallController::Resume() {
  if (auto inst = installer()) inst->Resume();
}
void InstallController::Stop() {
  std::shared_ptr<installer::Installer> inst;
  {
    MutexLock lock(mu_);
    // Remembered under the lock, so a Stop that finds no installer yet still takes effect when
    // Install creates one.
    stopRequested_ = true;
    inst = inst_;
  }
  if (inst) inst->Stop();
}

void InstallController::SetWhilePlaying(WhilePlaying w) {
  MutexLock lock(mu_);
  // The service repeats the same value at every poll; only a change goes to the installer.
  if (w == whilePlaying_) return;
  whilePlaying_ = w;
  if (inst_) applyWhilePlaying(*inst_, options_, w);
}

bool InstallController::IsStarting() {
  MutexLock lock(mu_);
  // Also true before Install is called and after a failed start; once a start succeeded it stays
  // false, even when the run is over.
  return !startedOnce_;
}

bool InstallController::IsRunning() {
  MutexLock lock(mu_);
  return hasStarted_;
}

void InstallController::Wait() {
  MutexLock lock(mu_);
  cv_.Wait(mu_, [&]() REQUIRES(mu_) { return !waiting_; });
}

bool InstallController::WaitEnded(std::stop_token stop) {
  MutexLock lock(mu_);
  // A stream that closes without a stopped or successful snapshot also wakes this wait, but the
  // result is then false, as it is after a stop request.
  cv_.Wait(mu_, stop, [&]() REQUIRES(mu_) { return !waiting_ || events_done_; });
  return !waiting_ && !stop.stop_requested();
}

std::string InstallController::GetState() {
  MutexLock lock(mu_);
  return hasStarted_ ? state_ : std::string();
}

std::pair<installer::InstallState, bool> InstallController::GetProgress() {
  MutexLock lock(mu_);
  if (!hasStarted_) return {installer::InstallState{}, false};
  return {progress_, true};
}

}  // namespace orv
