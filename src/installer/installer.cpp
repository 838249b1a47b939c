#include "installer/installer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <mutex>
#include <set>

#include "base/fs.h"
#include "base/log.h"
#include "base/settings.h"
#include "installer/job_queue.h"
#include "net/url.h"
#include "packer/json_file.h"
#include "platform/system/disk.h"

namespace orv::installer {

using namespace std::chrono_literals;

// --- environment and defaults -----------------------------------------------------

net::Transport DownloadTransport() {
  net::Transport t;
  t.connect_timeout = 30s;
  t.header_timeout = 10s;
  // No limit on the whole chunk: under a speed limit shared by every worker a
  // chunk may take minutes and still be flowing. What fails an attempt is
  // the flow stopping.
  t.stall_timeout = 30s;
  // A chunk arrives in a few large pieces rather than dozens of small ones:
  // each piece is a write, a limiter turn and a progress update.
  t.receive_buffer = 256 * 1024;
  return t;
}

InstallerEnv::InstallerEnv() : free_space(GetFreeSpace), download_transport(DownloadTransport()) {}

namespace {

// The install folders that runs of this process are using: a new run on a
// folder waits for the one still winding down there instead of writing beside it.
class FolderClaimSet {
 public:
  // False when `wait` ran out or `stop` was requested first.
  bool Claim(const std::string& folder, Duration wait, std::stop_token stop) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!cv_.WaitFor(mu_, std::move(stop), wait, [&]() REQUIRES(mu_) { return !held_.contains(folder); })) return false;
    held_.insert(folder);
    return true;
  }
  void Release(const std::string& folder) EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      held_.erase(folder);
    }
    cv_.NotifyAll();
  }

 private:
  Mutex mu_;
  CondVar cv_;
  std::set<std::string> held_ GUARDED_BY(mu_);
};

FolderClaimSet& FolderClaims() {
  static FolderClaimSet claims;
  return claims;
}

std::mutex g_cdn_mu;
std::string& CdnDefaultSlot() {
  static std::string address = GetSettings().cdn_base + "/v1";
  return address;
}

int64_t WholeSeconds(Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// The end of a run some of whose jobs failed: the first few failures, each
// naming its file and chunk, and how many there were.
Error IncompleteInstall(const std::vector<std::string>& failures) {
  constexpr size_t kListed = 3;
  std::string listed;
  for (size_t i = 0; i < failures.size() && i < kListed; ++i) listed += (i == 0 ? "" : "; ") + failures[i];
  if (failures.size() > kListed) listed += fmt::format("; and {} more", failures.size() - kListed);
  return Error::New(fmt::format("install incomplete, {} failed: {}", failures.size(), listed));
}

double RateFor(const InstallOptions& o) {
  return o.MaxDownloadSpeedKbps > 0 ? static_cast<double>(int64_t{o.MaxDownloadSpeedKbps} * 1024 / 8) : Limiter::kInf;
}
int64_t BurstFor(const InstallOptions& o) {
  return o.MaxDownloadSpeedKbps > 0 ? int64_t{o.MaxDownloadSpeedKbps} * 1024 / 8 : 0;
}

InstallConfig PrepareConfig(InstallConfig c) {
  if (!c.InstallPath.ends_with('/')) c.InstallPath += '/';
  return c;
}

InstallOptions PrepareOptions(InstallOptions o) {
  o = ApplyThreadSplit(o, o.Log);
  if (o.CdnAddress.empty()) o.CdnAddress = DefaultCdnAddress();
  return o;
}

pubapi::ClientOptions StoppedBy(pubapi::ClientOptions o, std::stop_token stop) {
  o.stop = std::move(stop);
  return o;
}
}  // namespace

bool IsDiskFull(const Error& e) {
  const auto* sys = e.As<SystemError>();
  if (sys == nullptr) return false;
#ifdef EDQUOT
  // Windows has no quota error of its own: a full quota is a full disk there.
  if (sys->code == EDQUOT) return true;
#endif
  return sys->code == ENOSPC;
}

Error NotEnoughSpace(const Error& e) { return Errorf("not enough disk space: {}", e); }

std::string DefaultCdnAddress() {
  std::lock_guard lock(g_cdn_mu);
  return CdnDefaultSlot();
}

void SetDefaultCdnAddress(std::string address) {
  std::lock_guard lock(g_cdn_mu);
  CdnDefaultSlot() = std::move(address);
}

InstallOptions ApplyThreadSplit(InstallOptions o, bool log) {
  if (o.MaxThreads <= 0) o.MaxThreads = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  const int m = o.MaxThreads;
  const int sum = o.DownloadThreads + o.UnpackerThreads;
  if (sum == 0 || sum > m) {
    if (sum > m && log) {
      Logf(
          "WARNING: the number of download threads and unpacker threads exceeds the max threads, will automatically "
          "adjust threads to be under the max\n");
    }
    int d = 1;
    for (int step : {3, 5, 6, 8, 10}) {
      if (m >= step) ++d;
    }
    o.DownloadThreads = d;
    o.UnpackerThreads = std::max(1, m - d);
  } else if (o.UnpackerThreads == 0 && o.DownloadThreads > 0) {
    o.UnpackerThreads = m - o.DownloadThreads;
  } else if (o.DownloadThreads == 0 && o.UnpackerThreads > 0) {
    o.DownloadThreads = m - o.UnpackerThreads;
  }
  if (log) {
    Logf("Installer will use {} download threads, and {} unpacker threads\n", o.DownloadThreads, o.UnpackerThreads);
  }
  return o;
}

// --- construction -------------------------------------------------------------------

Installer::Installer(InstallOptions options, InstallConfig config, InstallerEnv env)
    : options_(PrepareOptions(options)),
      config_(PrepareConfig(std::move(config))),
      env_(std::move(env)),
      clock_(*env_.clock),
      api_(StoppedBy(env_.api, stop_source_.get_token())),
      limiter_(RateFor(options_), BurstFor(options_), clock_) {}

std::unique_ptr<Installer> NewInstaller(InstallOptions options, InstallConfig config, InstallerEnv env) {
  return std::make_unique<Installer>(options, std::move(config), std::move(env));
}

Installer::~Installer() {
  Stop();
  if (run_.joinable()) run_.join();
}

InstallState Installer::Snapshot() {
  MutexLock lock(mu_);
  return state_;
}

// --- preparation --------------------------------------------------------------------

Result<StateStream> Installer::StartInstaller() {
  {
    MutexLock lock(mu_);
    if (started_) return Fail("installer already started");
    started_ = true;
  }
  if (env_.on_start) env_.on_start(options_);
  if (auto s = prepare(); !s) {
    // A step cut short by a Stop is no failure: the run ends "stopped".
    if (!stopRequested()) {
      releaseFolder();
      return Fail(s.error());
    }
    Logf("Install stopped while preparing: {}\n", s.error().Message());
  }
  return startRun();
}

bool Installer::stopRequested() {
  MutexLock lock(mu_);
  return shouldStop_;
}

Status Installer::claimFolder() {
  auto abs = AbsolutePath(config_.InstallPath);
  // A path that cannot be made absolute fails in the folder step, with its own error.
  if (!abs) return {};
  const std::string folder = CleanPath(*abs);
  if (!FolderClaims().Claim(folder, env_.folder_wait, stop_source_.get_token())) {
    if (stop_source_.stop_requested()) return Fail("stopped while waiting for an earlier install to end");
    return Fail(fmt::format("an earlier install in {} is still ending, try again in a moment", folder));
  }
  claimed_folder_ = folder;
  return {};
}

Status Installer::lockFolder() {
  auto lock = FolderLock::Acquire(directories_.install, FolderWork::kInstall, true);
  if (!lock) {
    Logf("Failed to lock the install directory: {}\n", lock.error().Message());
    return Fail(lock.error());
  }
  folder_lock_ = std::move(*lock);
  return {};
}

void Installer::releaseFolder() {
  // Other processes first, then this one's next run: the lock is never free
  // while this process still counts the folder as its own.
  folder_lock_.Release();
  if (claimed_folder_.empty()) return;
  FolderClaims().Release(claimed_folder_);
  claimed_folder_.clear();
}

Status Installer::prepare() {
  const auto stopped = [this]() -> Status {
    if (stopRequested()) return Fail("stopped");
    return {};
  };
  if (auto s = stopped(); !s) return s;
  if (auto s = claimFolder(); !s) return s;
  if (auto s = initDirectories(); !s) return s;
  if (auto s = lockFolder(); !s) return s;
  if (auto s = stopped(); !s) return s;
  if (auto s = initManifests(); !s) return s;
  if (options_.Log) logInstallProps();
  if (auto s = ensureEnoughDiskSpace(); !s) return s;
  if (auto s = stopped(); !s) return s;
  auto token = api_.GetBranchLatestVersionPackageDownloadToken(config_.AppLeaseToken, config_.AppId, config_.Branch,
                                                               config_.BranchPassword);
  if (!token) return Fail(token.error());
  if (!token->BaseAddress.empty()) options_.CdnAddress = token->BaseAddress;
  Logf("Using CDN address: {}\n", options_.CdnAddress);
  SetDefaultCdnAddress(options_.CdnAddress);
  cdnAuthorizationToken_ = "DLToken " + token->Token;
  if (auto url = net::ParseUrl(options_.CdnAddress)) {
    cdnHost_ = url->port.empty() ? url->host : url->host + ":" + url->port;
  } else {
    cdnHost_ = options_.CdnAddress;
  }
  return {};
}

StateStream Installer::startRun() {
  auto stream = std::make_shared<Channel<InstallState>>();
  {
    MutexLock lock(mu_);
    InstallState fresh;
    // A Stop that came during the preparation stays the run's state.
    fresh.State = shouldStop_ ? kStateStopped : kStateInitializing;
    fresh.Message = "Initializing installation";
    fresh.StartTime = clock_.Now();
    fresh.SpeedLimitKbps = std::max(options_.MaxDownloadSpeedKbps, 0);
    fresh.HeldForGame = held_;
    state_ = std::move(fresh);
    ch_ = stream;
  }
  run_ = std::jthread([this] { run(); });
  return stream;
}

void Installer::logInstallProps() {
  Logf("Starting installation:\n");
  Logf("App ID: {}\n", config_.AppId);
  Logf("Branch: {}\n", config_.Branch);
  Logf("Install Dir: {}\n", directories_.install);
  Logf("Orvanta Dir: {}\n", directories_.orvanta);
  Logf("Download Dir: {}\n", directories_.download);
  Logf("Has Local Manifest: {}\n", hasLocalManifest_);
  Logf("Local Manifest Version: {}\n", hasLocalManifest_ ? localManifest_.Version : std::string());
  Logf("Latest Manifest Version: {}\n", latestManifest_.Version);
  Logf("Package ID: {}\n", latestPackage_.ID);
}

// --- the run ------------------------------------------------------------------------

void Installer::run() {
  Logf("Init install progress emiter\n");
  initInstallProgressEmitter();
  // Stopped before it began: nothing in the folder is touched.
  if (checkShouldStop()) return endRun();
  Logf("Init unpacker\n");
  initUnpacker();

  Logf("state change: checking cache\n");
  setState(kStateCheckingCache);
  setStateMessage("Checking cache...");
  sendInstallProgressEvent();
  setStateComplete(0, 100);

  auto cached = validateDownloadedFiles(
      directories_.download, latestPackage_, options_.MaxThreads, true,
      [this](int64_t processed, int64_t total) { setStateComplete(processed / 1000, total / 1000); }, &stop_flag_);
  if (!cached) {
    Logf("Error validating downloaded files: {}\n", cached.error().Message());
    failRun(cached.error());
    return endRun();
  }
  for (const CachedFile& f : *cached) alreadyDownloaded_[f.PackageEntry.File] = f;
  if (checkShouldStop()) return endRun();

  if (!alreadyDownloaded_.empty()) {
    std::vector<std::string> names;
    for (const auto& [name, f] : alreadyDownloaded_) names.push_back(name);
    Logf("Already downloaded {} files\n", alreadyDownloaded_.size());
    Logf("Files: {}\n", V(names));
    setStateMessage("Installing cached files");
    setStateComplete(0, 100);
    sendInstallProgressEvent();
    std::shared_ptr<packer::Unpacker> unpacker;
    {
      MutexLock lock(mu_);
      unpacker = unpacker_;
    }
    invalidateLocalManifest();
    for (auto it = alreadyDownloaded_.begin(); it != alreadyDownloaded_.end();) {
      if (auto s = unpacker->AddToQueue(it->second.FilePath); !s) {
        // A chunk file that no file of this version is made from (the package
        // lists content the manifest does not) is of no use to any run: kept,
        // it would end every run here.
        Logf("Error adding file to queue: {}; deleting {}\n", s.error().Message(), it->second.FilePath);
        (void)Remove(it->second.FilePath);
        it = alreadyDownloaded_.erase(it);
        continue;
      }
      ++it;
    }
    const auto total = static_cast<int64_t>(alreadyDownloaded_.size());
    std::jthread progress([this, unpacker, total](std::stop_token st) {
      while (clock_.Sleep(env_.emitter_period, st)) setStateComplete(unpacker->GetQueueIndex(), total);
    });
    unpacker->Wait();
    progress.request_stop();
    progress.join();
    {
      MutexLock lock(mu_);
      unpacker_->Stop();
    }
    initUnpacker();
  }
  if (checkShouldStop()) return endRun();

  setState(kStateValidating);
  setStateMessage("Validating existing files...");
  setStateComplete(0, 100);
  sendInstallProgressEvent();
  auto delta = generateManifestDelta(
      [this](int64_t processed, int64_t total) { setStateComplete(processed / 1000, total / 1000); });
  if (!delta) {
    Logf("Error generating manifest delta: {}\n", delta.error().Message());
    failRun(delta.error());
    return endRun();
  }
  Logf("Modified manifest entries: {}\n", delta->size());
  Logf("Modified manifest: {}\n", V(*delta));
  if (checkShouldStop()) return endRun();
  if (!delta->empty()) invalidateLocalManifest();

  setState(kStateInstalling);
  setStateMessage("Preparing download...");
  sendInstallProgressEvent();
  auto items = generateDownloadQueue(*delta);
  if (!items) {
    Logf("Error generating download queue: {}\n", items.error().Message());
    failRun(items.error());
    return endRun();
  }
  if (checkShouldStop()) return endRun();

  setState(kStateInstalling);
  setStateMessage("Downloading files...");
  setStateComplete(0, 100);
  {
    MutexLock lock(mu_);
    downloading_ = true;
    networkJobs_ = static_cast<int64_t>(items->size());
    lastByteAt_ = clock_.Now();
  }
  sendInstallProgressEvent();

  queue_ = std::make_unique<JobQueue>();
  for (DownloadQueueItem& item : *items) {
    pending_.Add(1);
    queue_->Push(std::move(item));
  }
  closer_ = std::jthread([this] {
    pending_.Wait(stop_source_.get_token());
    queue_->Close();
  });
  backoffs_ = std::make_unique<Backoffs>(clock_, *queue_);
  requeuer_ = std::jthread([this] {
    // Jobs still waiting when the run ends are left for the next run.
    const auto dropped = static_cast<int64_t>(backoffs_->Run(stop_source_.get_token()));
    pending_.Add(-dropped);
  });

  const int workers = std::min<int>(static_cast<int>(items->size()), options_.DownloadThreads);
  for (int i = 0; i < workers; ++i) startDownloadThread(i);

  const bool all_done = pending_.Wait(stop_source_.get_token());
  if (all_done && !checkShouldStop()) {
    std::shared_ptr<packer::Unpacker> unpacker;
    {
      MutexLock lock(mu_);
      unpacker = unpacker_;
    }
    unpacker->Wait();
  }
  if (checkShouldStop()) return endRun();
  // A run whose jobs did not all write their files is over, but it is no
  // success: the local manifest is not written and the next run fetches
  // what is still missing.
  std::vector<std::string> failures;
  {
    MutexLock lock(mu_);
    failures = failures_;
  }
  if (!failures.empty()) {
    failRun(IncompleteInstall(failures));
    return endRun();
  }

  if (auto s = finishInstall(); !s) Logf("Error finishing install: {}\n", s.error().Message());
  endRun();
}

// Every way out of the run comes here: all tasks of the run end, the consumer
// gets the final state (the snapshot it has not seen yet), then the stream closes.
void Installer::endRun() {
  stop_source_.request_stop();
  if (queue_) queue_->Close();
  {
    MutexLock lock(mu_);
    cond_.NotifyAll();
  }
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  if (closer_.joinable()) closer_.join();
  if (requeuer_.joinable()) requeuer_.join();
  std::shared_ptr<packer::Unpacker> unpacker;
  {
    MutexLock lock(mu_);
    unpacker = unpacker_;
  }
  // A stopped or failed run leaves queued chunk files in the download folder for the next run.
  if (unpacker) unpacker->Stop();
  if (emitter_.joinable()) {
    emitter_.request_stop();
    emitter_.join();
  }

  InstallState last;
  bool deliver = false;
  StateStream ch;
  {
    MutexLock lock(mu_);
    last = state_;
    deliver = state_.State != delivered_state_;
    ch = ch_;
  }
  if (deliver && ch->SendFor(last, env_.final_delivery_timeout)) {
    MutexLock lock(mu_);
    delivered_state_ = last.State;
  }
  {
    MutexLock lock(mu_);
    closed_ = true;
    ch_->Close();
  }
  releaseFolder();
  {
    MutexLock lock(end_mu_);
    ended_ = true;
  }
  end_cv_.NotifyAll();
}

void Installer::Wait() {
  MutexLock lock(end_mu_);
  end_cv_.Wait(end_mu_, [&]() REQUIRES(end_mu_) { return ended_; });
}

// --- state ----------------------------------------------------------------------------

void Installer::setState(std::string_view state) {
  MutexLock lock(mu_);
  // "stopped" and "successful" are final.
  if (state_.State == kStateStopped || state_.State == kStateSuccessful) return;
  state_.State = state;
}

void Installer::setStateMessage(std::string_view message) {
  MutexLock lock(mu_);
  state_.Message = message;
}

void Installer::setStateComplete(int64_t current, int64_t max) {
  MutexLock lock(mu_);
  state_.CompleteCurrent = static_cast<int32_t>(current);
  state_.CompleteMax = static_cast<int32_t>(max);
  // Nothing to measure against yet reads as no progress, not as a division by
  // zero; totals rounded per chunk can fall short of the count, never past 100 %.
  state_.CompletePercent =
      max > 0
          ? std::clamp(static_cast<float>(state_.CompleteCurrent) / static_cast<float>(state_.CompleteMax), 0.0F, 1.0F)
          : 0.0F;
}

bool Installer::offerLocked(bool reliable) {
  if (closed_ || !ch_) return false;
  InstallState copy = state_;
  if (!reliable) {
    if (!ch_->Offer(copy)) return false;
    delivered_state_ = copy.State;
    return true;
  }
  StateStream ch = ch_;
  mu_.unlock();
  const bool taken = ch->SendFor(copy, env_.final_delivery_timeout);
  mu_.lock();
  if (taken) delivered_state_ = copy.State;
  return taken;
}

// A change the consumer must not miss ("error", "paused", back to
// "installing"): the emitter stays silent while paused, and two changes sent
// back to back would otherwise lose the second while the consumer is still
// busy with the first. So these wait for the consumer, but never longer than
// one emitter period.
void Installer::deliverChangeLocked() {
  if (closed_ || !ch_) return;
  InstallState copy = state_;
  StateStream ch = ch_;
  mu_.unlock();
  const bool taken = ch->SendFor(copy, env_.emitter_period);
  mu_.lock();
  if (taken) delivered_state_ = copy.State;
}

void Installer::sendInstallProgressEvent() {
  MutexLock lock(mu_);
  offerLocked(false);
}

bool Installer::checkShouldStop() {
  MutexLock lock(mu_);
  return endingLocked();
}

void Installer::pauseLocked() {
  isPaused_ = true;
  state_.State = kStatePaused;
  // Nothing is expected to arrive while paused.
  state_.Stalled = false;
  state_.StallReason.clear();
  state_.DurationSec += static_cast<int32_t>(WholeSeconds(clock_.Now().Sub(state_.StartTime)));
}

void Installer::Pause() {
  MutexLock lock(mu_);
  if (state_.State != kStateInstalling && state_.State != kStateError) return;
  // A run that is already paused, or ending in "error", stays as it is.
  if (isPaused_ || endingLocked()) return;
  pauseLocked();
  deliverChangeLocked();
}

void Installer::Resume() {
  MutexLock lock(mu_);
  if (!isPaused_ || endingLocked() || isDone_) return;
  isPaused_ = false;
  state_.State = kStateInstalling;
  state_.StartTime = clock_.Now();
  // The wait for the next byte starts again: a pause is no stall.
  lastByteAt_ = state_.StartTime;
  cond_.NotifyAll();
  deliverChangeLocked();
}

void Installer::SetDownloadLimit(int kbps) {
  InstallOptions limit;
  limit.MaxDownloadSpeedKbps = kbps;
  limiter_.SetLimit(RateFor(limit), BurstFor(limit));
  // The page tells a run held back by its limit from one held back by the
  // line: it needs the limit in force, not the one the run started with.
  MutexLock lock(mu_);
  state_.SpeedLimitKbps = std::max(kbps, 0);
}

void Installer::HoldDownloads(bool hold) {
  MutexLock lock(mu_);
  if (held_ == hold) return;
  held_ = hold;
  state_.HeldForGame = hold;
  // Held for a game, nothing is expected to arrive: no stall, and the wait
  // for the next byte starts again once the hold is lifted.
  state_.Stalled = false;
  state_.StallReason.clear();
  lastByteAt_ = clock_.Now();
  if (!hold) cond_.NotifyAll();
}

void Installer::Stop() {
  std::shared_ptr<packer::Unpacker> unpacker;
  {
    MutexLock lock(mu_);
    shouldStop_ = true;
    stop_flag_ = true;
    if (state_.State != kStateSuccessful) state_.State = kStateStopped;
    cond_.NotifyAll();
    unpacker = unpacker_;
  }
  // Wakes back-offs and waits; the run ends at its next stop check. An
  // unpack under way (of cached or of the last chunk files) ends after the
  // item each worker is on, instead of draining its queue.
  stop_source_.request_stop();
  if (unpacker) unpacker->RequestStop();
}

void Installer::emitError(const std::optional<Error>& err) {
  const std::string text = err ? err->Message() : std::string();
  Logf("*** EMIT ERROR: {}\n", text);
  MutexLock lock(mu_);
  // A run ending in "error" keeps the failure that ended it.
  if (failed_) return;
  state_.ErrorMessage = text;
  // A stopped or finished run keeps its final state; the text is still kept.
  if (shouldStop_ || isDone_) return;
  state_.State = kStateError;
  deliverChangeLocked();
  // The lock was let go while delivering: a stop or the end may have come in.
  if (isDone_ || endingLocked() || state_.State != kStateError) return;
  // Already paused (by the user or an earlier error): back to "paused", which
  // Resume and Stop act on; "error" alone would leave nothing to press.
  if (isPaused_) {
    state_.State = kStatePaused;
  } else {
    pauseLocked();
  }
  deliverChangeLocked();
}

void Installer::jobFailed(const Error& err, bool ends_run) {
  {
    MutexLock lock(mu_);
    failures_.push_back(err.Message());
  }
  if (ends_run || !env_.pause_on_error) return failRun(err);
  emitError(err);
}

void Installer::failRun(const Error& err) {
  std::shared_ptr<packer::Unpacker> unpacker;
  {
    MutexLock lock(mu_);
    if (shouldStop_ || isDone_ || failed_) return;
    Logf("*** EMIT ERROR: {}\n", err.Message());
    failed_ = true;
    stop_flag_ = true;
    isPaused_ = false;
    state_.State = kStateError;
    state_.ErrorMessage = err.Message();
    cond_.NotifyAll();
    unpacker = unpacker_;
  }
  // Wakes back-offs and waits; workers take no further job, and the
  // unpacker's workers end after the item they are on.
  stop_source_.request_stop();
  if (unpacker) unpacker->RequestStop();
}

std::string Installer::filesOfChunk(const std::string& chunk_path) const {
  const std::string name = BaseName(chunk_path);
  std::string files;
  for (const auto& [content, chunks] : latestPackage_.Files) {
    if (std::none_of(chunks.begin(), chunks.end(), [&](const auto& c) { return c.File == name; })) continue;
    for (const auto& e : latestManifest_.Files) {
      if (e.Checksum == content) files += (files.empty() ? "" : ", ") + e.Path;
    }
    break;
  }
  return files;
}

void Installer::invalidateLocalManifest() {
  MutexLock lock(mu_);
  if (!hasLocalManifest_ || localManifestRemoved_) return;
  localManifestRemoved_ = true;
  const std::string path = getLocalManifestPath(directories_.install);
  if (auto s = Remove(path); !s && !s.error().Is(ErrNotExist)) {
    Logf("Failed to remove local manifest {}: {}\n", path, s.error().Message());
  }
}

// --- emitter, unpacker, finish ---------------------------------------------------

void Installer::initInstallProgressEmitter() {
  // It runs until the very end of the run (not just until a stop), so that
  // "stopped" reaches the consumer within a period whatever else is winding down.
  emitter_ = std::jthread([this](std::stop_token stop) {
    Timestamp last_time = clock_.Now();
    int64_t last_kb = 0;
    // The rates of the write side and of phases without download figures
    // are taken over the last seconds of the current phase: one period alone
    // swings with every chunk file that finishes.
    struct Sample {
      Timestamp at;
      int64_t written_kb;
      int64_t complete;
    };
    std::deque<Sample> window;
    std::string phase;
    const Duration span = env_.emitter_period * 40;
    const auto measure = [&](Timestamp now, int64_t complete) REQUIRES(mu_) {
      std::string key = state_.State + "\n" + state_.Message;
      if (key != phase) {
        window.clear();
        phase = std::move(key);
      }
      window.push_back({now, writtenBytes_ / 1000, complete});
      while (window.size() > 2 && now.Sub(window[1].at) >= span) window.pop_front();
      state_.WriteSpeedKbps = 0;
      state_.CompleteRate = 0;
      if (window.size() < 2) return;
      const double s = std::chrono::duration<double>(now.Sub(window.front().at)).count();
      if (s <= 0) return;
      state_.WriteSpeedKbps = static_cast<float>(
          static_cast<double>(std::max<int64_t>(window.back().written_kb - window.front().written_kb, 0)) / s * 8);
      state_.CompleteRate = static_cast<float>(
          static_cast<double>(std::max<int64_t>(window.back().complete - window.front().complete, 0)) / s);
    };
    while (clock_.Sleep(env_.emitter_period, stop)) {
      MutexLock lock(mu_);
      if (isDone_) return;
      if (isPaused_ && !endingLocked()) {
        // The speed after Resume measures the active time only, not the pause.
        last_time = clock_.Now();
        last_kb = totalDownloadedBytes_ / 1000;
        window.clear();
        // Silent while paused, but only once the consumer has the pause: a
        // "paused" it missed (busy with the snapshot before) would leave it
        // showing a run that goes on while nothing moves.
        if (delivered_state_ != state_.State) offerLocked(false);
        continue;
      }
      if (state_.State == kStateInstalling) {
        state_.FilesUnpacked = unpacker_ ? static_cast<int32_t>(unpacker_->GetQueueIndex()) : 0;
        const int64_t kb = totalDownloadedBytes_ / 1000;
        state_.FileSizeDownloadedKB = static_cast<int32_t>(kb);
        state_.WrittenKB = static_cast<int32_t>(writtenBytes_ / 1000);
        const Timestamp now = clock_.Now();
        const Timestamp since = std::max(last_time, state_.StartTime);
        const double s = std::chrono::duration<double>(now.Sub(since)).count();
        // A failed attempt taken back lowers the total; that is no negative speed.
        if (s > 0)
          state_.DownloadSpeedKbps =
              static_cast<float>(static_cast<double>(std::max<int64_t>(kb - last_kb, 0)) / s * 8);
        const int64_t total = totalDownloadedBytes_;
        const int64_t max = state_.TotalFileSizeToDownloadKB;
        measure(now, total / 1000);
        if (downloading_) stallCheckLocked(now);
        lock.Unlock();
        setStateComplete(total / 1000, max);
        sendInstallProgressEvent();
        last_time = now;
        last_kb = kb;
      } else {
        if (!endingLocked()) measure(clock_.Now(), state_.CompleteCurrent);
        // A state the consumer has not had yet ("stopped" above all) waits
        // for a consumer busy with the last offer; a bare offer would be
        // lost, and the change would reach it a period late.
        if (delivered_state_ != state_.State) {
          deliverChangeLocked();
        } else {
          offerLocked(false);
        }
      }
    }
  });
}

void Installer::stallCheckLocked(Timestamp now) {
  if (networkJobs_ <= 0 || held_ || now.Sub(lastByteAt_) < env_.stall_after) {
    state_.Stalled = false;
    state_.StallReason.clear();
    return;
  }
  state_.Stalled = true;
  state_.StallReason = lastNetworkError_.empty() ? "no answer from " + cdnHost_ : lastNetworkError_;
}

void Installer::bytesArrivedLocked(Timestamp now) {
  lastByteAt_ = now;
  lastNetworkError_.clear();
  if (state_.Stalled) {
    state_.Stalled = false;
    state_.StallReason.clear();
  }
}

void Installer::networkFailed(const Error& err) {
  // The request's own text starts with the method and the whole quoted
  // address (Get "http://…": …); the host alone says who fails to answer in
  // a line a player reads.
  std::string text = err.Message();
  if (const size_t open = text.find(" \""); open != std::string::npos && open <= 8) {
    if (const size_t cut = text.find("\": ", open + 2); cut != std::string::npos) text = text.substr(cut + 3);
  }
  MutexLock lock(mu_);
  lastNetworkError_ = cdnHost_ + ": " + text;
}

void Installer::initUnpacker() {
  Logf("Installer initUnpacker\n");
  packer::UnpackOpts opts{.DeleteAfterUnpack = true};
  opts.OnFailure = [this](const packer::UnpackFailure& f) {
    const Error err = Errorf("failed to unpack {} into {}: {}", f.ChunkPath, f.OutputPath, f.Err);
    const bool no_space = IsDiskFull(f.Err);
    bool cached = false;
    {
      MutexLock lock(mu_);
      cached = !downloading_;
    }
    // A cached chunk file that does not unpack ends the run: a pause would
    // leave the phases that follow running while the workers wait for a
    // Resume, and the same bytes fetched again would not unpack either.
    jobFailed(no_space ? noSpace(err) : err, no_space || cached);
  };
  opts.Dechunk = env_.dechunk;
  opts.OnItemDone = [this](const std::string& chunk_path) {
    MutexLock lock(mu_);
    auto it = writeSizes_.find(chunk_path);
    if (it == writeSizes_.end()) return;  // a cached chunk file: no download to follow up
    writtenBytes_ += it->second;
    state_.FilesWritten += 1;
    writeSizes_.erase(it);
  };
  std::shared_ptr<packer::Unpacker> u =
      packer::NewUnpacker(config_.InstallPath, options_.UnpackerThreads, "", std::move(opts));
  Logf("Installer initUnpacker got unpacker\n");
  u->Manifest = &latestManifest_;
  u->Package = &latestPackage_;
  Logf("Installer initUnpacker set mani and package file\n");
  (void)u->SetEncryptionKey(latestPackage_.Key);
  u->SetMaxThreads(options_.UnpackerThreads);
  Logf("Installer initUnpacker set options\n");
  {
    MutexLock lock(mu_);
    unpacker_ = std::move(u);
  }
  Logf("Installer initUnpacker started\n");
}

Status Installer::finishInstall() {
  if (auto s = packer::WriteJSONFile(getLocalManifestPath(directories_.install), latestManifest_); !s) {
    Logf("Failed to write local manifest: {}\n", s.error().Message());
    const Error err = Errorf("failed to write local manifest: {}", s.error());
    failRun(IsDiskFull(s.error()) ? noSpace(err) : err);
    return s;
  }
  {
    MutexLock lock(mu_);
    isDone_ = true;
    state_.DurationSec += static_cast<int32_t>(WholeSeconds(clock_.Now().Sub(state_.StartTime)));
  }
  (void)RemoveAll(directories_.download);
  // The last snapshot carries the final figures, not those of the last emitter period.
  int64_t total = 0, max = 0;
  {
    MutexLock lock(mu_);
    state_.FilesUnpacked = unpacker_ ? static_cast<int32_t>(unpacker_->GetQueueIndex()) : 0;
    state_.FileSizeDownloadedKB = static_cast<int32_t>(totalDownloadedBytes_ / 1000);
    state_.DownloadSpeedKbps = 0;
    state_.WrittenKB = static_cast<int32_t>(writtenBytes_ / 1000);
    state_.WriteSpeedKbps = 0;
    state_.Stalled = false;
    state_.StallReason.clear();
    total = totalDownloadedBytes_;
    max = state_.TotalFileSizeToDownloadKB;
  }
  if (max > 0) setStateComplete(total / 1000, max);
  MutexLock lock(mu_);
  state_.State = kStateSuccessful;
  offerLocked(true);
  return {};
}

}  // namespace orv::installer
