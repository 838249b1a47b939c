// The install engine: brings one branch of one app to its latest published
// version in an install folder, reusing what an earlier run left, fetching
// only what is missing or differs, and reporting progress as a stream of
// InstallState snapshots.
//
// One Installer serves one run. Every thread of the run (the run itself, the
// progress emitter, download, unpacker and hashing workers) is owned here and
// joined before the run's stream closes; destroying an Installer stops a run
// that is still going and waits for it.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/limiter.h"
#include "base/sync.h"
#include "installer/folder_lock.h"
#include "installer/pubapi/client.h"
#include "installer/records.h"
#include "net/http.h"
#include "packer/manifest.h"
#include "packer/unpacker.h"
#include "platform/system/elevation.h"

namespace orv::installer {

struct ElevatedStep;

// What the engine needs of its surroundings; tests replace parts of it.
struct InstallerEnv {
  Clock* clock = &RealClock();
  // Bytes available to the user on the volume of a path.
  std::function<Result<uint64_t>(const std::string&)> free_space;
  pubapi::ClientOptions api;
  // Transport of the chunk downloads: 10 s for the headers, then no byte for
  // 30 s fails the attempt, however long the whole file takes.
  net::Transport download_transport;
  // What asks for consent before a command runs elevated: the consent
  // program on Linux, the shell's verb on Windows.
  std::string elevator = kDefaultElevator;
  Duration emitter_period = std::chrono::milliseconds(250);
  // How long the run waits for a consumer to take the last snapshot before it
  // closes the stream anyway (a consumer is expected to read until the end).
  Duration final_delivery_timeout = std::chrono::seconds(5);
  // Shown the run's options as the engine uses them (thread split applied)
  // when the run starts; lets a caller see what its options became.
  std::function<void(const InstallOptions&)> on_start;
  // How long a new run waits for an earlier run of this process on the same
  // install folder to wind down before it refuses to start.
  Duration folder_wait = std::chrono::seconds(30);
  // With false, a job that fails for good ends the run in "error" at once
  // instead of pausing it for the user: a terminal has nobody to press Resume.
  bool pause_on_error = true;
  // The back-off before a failed job's first retry; each further one is four
  // times longer (4, 16, 64, 256 and 1024 s by default).
  Duration first_backoff = std::chrono::seconds(4);
  // Writes a chunk file into its place in the install folder; empty: the
  // chunk format's own Dechunk. Tests hold it to catch a run mid-unpack.
  packer::DechunkFn dechunk;
  // No byte for this long while downloads are left marks the run as stalled
  // ("Waiting for the network"); the mark clears with the next byte.
  Duration stall_after = std::chrono::seconds(15);

  InstallerEnv();
};

net::Transport DownloadTransport();

// The process-wide content-delivery address that installers without their own
// start from: the CDN base setting + "/v1" until a run learns another one.
std::string DefaultCdnAddress();
void SetDefaultCdnAddress(std::string address);

// A chunk file the content delivery answers with 401, 403 or 404: the same
// answer comes back for as long as the run lasts.
inline const Error ErrChunkRefused = Error::Kind("chunk file refused");

// True for the system's "no space left" and "disk quota exceeded" errors:
// they do not heal by waiting, so they are never retried.
bool IsDiskFull(const Error& e);
// "not enough disk space: <e>", still testing positive for `e`.
Error NotEnoughSpace(const Error& e);

// Applies the thread split: MaxThreads (0 or less: logical processors), then
// download and unpacker threads derived from it or kept as given.
InstallOptions ApplyThreadSplit(InstallOptions options, bool log);

struct CachedFile {
  std::string FilePath;
  packer::PackageFileEntry PackageEntry;
};
constexpr auto Describe(std::type_identity<CachedFile>) {
  return record("CachedFile", field("FilePath", &CachedFile::FilePath),
                field("PackageEntry", &CachedFile::PackageEntry));
}

struct DownloadQueueItem {
  std::string URL;
  std::string Authorization;  // "DLToken <token>"; secret: never logged
  std::string Path;
  int64_t Size{};
  std::string Hash;
  int Retries{};
};

using ProgressFn = std::function<void(int64_t processed, int64_t total)>;

// --- standing on their own (no Installer) ---------------------------------------

std::string getLocalManifestPath(const std::string& install_dir);
std::string getDownloadDirectoryPath(const std::string& install_dir);
// A local manifest that exists but cannot be decoded (cut short, empty,
// damaged): it tells nothing about what is installed.
inline const Error ErrLocalManifestUnreadable = Error::Kind("local manifest is unreadable");
// The installed version's manifest; a missing file fails with ErrNotExist,
// one that does not decode with ErrLocalManifestUnreadable.
Result<packer::Manifest> GetLocalManifest(const std::string& install_dir);
// Whether the folder holds a local manifest that can be read: the mark of a
// complete install. Missing or unreadable is false; other failures to look
// are errors. A file is decoded once for as long as it stays unchanged.
Result<bool> HasLocalManifest(const std::string& install_dir);
// True when nothing is installed or the installed version text differs from the latest.
Result<bool> CheckForUpdate(const pubapi::Client& api, const std::string& lease_token, const std::string& app_id,
                            const std::string& branch, const std::string& password, const std::string& install_dir);
// The chunk files in `dir` that match `package` by name, size and SHA-1;
// with `delete_invalid`, every other ".zpk" file there is deleted.
Result<std::vector<CachedFile>> validateDownloadedFiles(const std::string& dir, const packer::Package& package,
                                                        int threads, bool delete_invalid, const ProgressFn& progress,
                                                        const std::atomic<bool>* stop = nullptr);
struct InstalledCheck {
  std::vector<packer::ManifestFileEntry> valid, invalid;
};
// Hashes every entry's file below `root`; missing files are invalid without
// being opened; files that cannot be read are in neither list.
InstalledCheck validateInstalledFiles(const std::string& root, const std::vector<packer::ManifestFileEntry>& entries,
                                      int threads, const ProgressFn& progress, const std::atomic<bool>* stop = nullptr);
// Makes the file exist and be empty.
Status tapAndTruncateFile(const std::string& path);
Status validateFileChecksum(const std::string& path, const std::string& expected);
// Checks 11 times, with growing pauses (about 9.3 s in all), that the file
// system reports `size` bytes for the file.
Status waitForWindowsFlush(Clock& clock, const std::string& path, int64_t size, int extra_checks = 10);

// --- the engine -------------------------------------------------------------------

using StateStream = std::shared_ptr<Channel<InstallState>>;

class Installer {
 public:
  Installer(InstallOptions options, InstallConfig config, InstallerEnv env = {});
  ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Prepares synchronously (folders, manifests, disk space, download token)
  // and starts the run; the first failure is returned and nothing starts. A
  // run of this process still ending on the same folder is waited for first.
  // Stop is prompt: "stopped" reaches the consumer within one emitter period.
  Result<StateStream> StartInstaller() EXCLUDES(mu_);
  void Pause() EXCLUDES(mu_);
  void Resume() EXCLUDES(mu_);
  void Stop() EXCLUDES(mu_);
  // Blocks until the run has ended (successfully or not).
  void Wait() EXCLUDES(end_mu_);
  // Changes the download limit (kbit/s; 0 or less: none) from now on, for
  // the transfers under way too; the options keep the run's own limit.
  void SetDownloadLimit(int kbps) EXCLUDES(mu_);
  // Keeps the download workers from starting another file while set, apart
  // from Pause: the state stays, Resume does not lift it and lifting it does
  // not undo a Pause. Transfers under way finish, as with Pause.
  void HoldDownloads(bool hold) EXCLUDES(mu_);

  [[nodiscard]] const InstallOptions& options() const { return options_; }
  [[nodiscard]] const InstallConfig& config() const { return config_; }
  // A copy of the current state.
  InstallState Snapshot() EXCLUDES(mu_);

 private:
  struct Directories {
    std::string install, orvanta, download;
  };
  class JobQueue;
  class Backoffs;

  // lifecycle
  Status claimFolder();
  // Takes the folder's lock against other processes once the folders exist.
  Status lockFolder();
  void releaseFolder();
  // StartInstaller's steps up to the download token; a Stop cuts them short.
  Status prepare();
  // A new stream and the run's task. A run stopped before it started ends at
  // once, delivering "stopped".
  StateStream startRun();
  bool stopRequested() EXCLUDES(mu_);
  void run() EXCLUDES(mu_);
  void endRun() EXCLUDES(mu_);
  void setState(std::string_view state) EXCLUDES(mu_);
  void setStateMessage(std::string_view message) EXCLUDES(mu_);
  void setStateComplete(int64_t current, int64_t max) EXCLUDES(mu_);
  void sendInstallProgressEvent() EXCLUDES(mu_);
  void emitError(const std::optional<Error>& err) EXCLUDES(mu_);
  bool checkShouldStop() EXCLUDES(mu_);
  void initUnpacker();
  void initInstallProgressEmitter();
  Status finishInstall();
  void logInstallProps();
  void pauseLocked() REQUIRES(mu_);
  // A job ended without its files written: recorded for the end of the run,
  // and reported at once. `ends_run` (or a run that does not pause on
  // errors) ends the run in "error" instead of pausing it.
  void jobFailed(const Error& err, bool ends_run) EXCLUDES(mu_);
  // Ends the run in "error" with `err`; a stop or a success wins over it.
  void failRun(const Error& err) EXCLUDES(mu_);
  bool endingLocked() const REQUIRES(mu_) { return shouldStop_ || failed_; }
  // The manifest paths rebuilt from a chunk file, for messages.
  std::string filesOfChunk(const std::string& chunk_path) const;
  // Removed before the run first writes into the install folder, so that no
  // manifest claims a version while its files are being replaced.
  void invalidateLocalManifest() EXCLUDES(mu_);
  // Both let go of mu_ while they wait for the consumer.
  bool offerLocked(bool reliable) REQUIRES(mu_);
  void deliverChangeLocked() REQUIRES(mu_);

  // folders
  Status initDirectories();
  Result<std::string> initInstallDirectory(bool elevated);
  Result<std::string> initChildDirectory(const std::string& path, std::string_view what);
  Status MkdirElevated(const std::string& path);
  std::vector<Error> SetInstallerDirectoryPerms(const std::string& path);
  Status runElevatedCommand(const ElevatedStep& step);
  // Set once the user declined the consent prompt: the run asks no more.
  std::optional<Error> elevationDeclined_;

  // manifests and validation
  Status initManifests();
  Result<std::vector<packer::ManifestFileEntry>> generateManifestDelta(const ProgressFn& progress);
  bool removeInsideInstall(const std::string& manifest_path);

  // downloads
  // What the run will add to the install folder's volume, at most: the
  // growth of every file to its new size and the chunk files in flight.
  int64_t bytesToWrite() const;
  Status ensureEnoughDiskSpace();
  // "not enough disk space, need X, have Y: <e>", still testing positive for `e`.
  Error noSpace(const Error& e);
  Result<std::vector<DownloadQueueItem>> generateDownloadQueue(const std::vector<packer::ManifestFileEntry>& delta);
  void startDownloadThread(int i);
  void downloadWorker(int i);
  // A chunk file whose transfer is complete, still to be synced, checked and handed on.
  struct Transferred {
    DownloadQueueItem job;
    std::string tmp;
    UniqueFd file;
    int64_t counted{};
  };
  // The transfer of one job; nothing when the job is done with already
  // (abandoned, stopped or put back for a retry).
  std::optional<Transferred> downloadOne(int i, net::HttpClient& http, DownloadQueueItem job);
  void finishDownload(int i, Transferred t);
  void redoFileDownload(int i, DownloadQueueItem job, const std::string& tmp, int64_t counted, const Error& err);
  void finishJob();
  // A download attempt failed on the network side (no answer, an HTTP error):
  // the reason a stall shows.
  void networkFailed(const Error& err) EXCLUDES(mu_);
  // Sets or clears the stall mark from the time of the last byte.
  void stallCheckLocked(Timestamp now) REQUIRES(mu_);
  // A byte arrived: the stall, if any, is over.
  void bytesArrivedLocked(Timestamp now) REQUIRES(mu_);

  InstallOptions options_;
  InstallConfig config_;
  InstallerEnv env_;
  Clock& clock_;
  // Wakes every wait of the run on Stop, the publishing API calls of the
  // preparation and the transfers of the workers included.
  std::stop_source stop_source_;
  pubapi::Client api_;
  Limiter limiter_;

  Mutex mu_;
  CondVar cond_;
  InstallState state_ GUARDED_BY(mu_);
  bool isPaused_ GUARDED_BY(mu_) = false;
  bool isDone_ GUARDED_BY(mu_) = false;
  bool shouldStop_ GUARDED_BY(mu_) = false;
  bool hasLocalManifest_ = false;        // set while preparing, before the run's threads start
  bool failed_ GUARDED_BY(mu_) = false;  // a failure ended the run early
  bool localManifestRemoved_ GUARDED_BY(mu_) = false;
  std::string claimed_folder_;  // held from StartInstaller to the end of the run
  FolderLock folder_lock_;      // held within the claim, from the folders' making to the end of the run
  std::vector<std::string> failures_ GUARDED_BY(mu_);  // every job that ended without its files
  bool started_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
  std::string delivered_state_ GUARDED_BY(mu_);  // State of the last snapshot a consumer took
  int64_t totalDownloadedBytes_ GUARDED_BY(mu_) = 0;
  std::shared_ptr<packer::Unpacker> unpacker_ GUARDED_BY(mu_);
  StateStream ch_ GUARDED_BY(mu_);
  std::atomic<bool> stop_flag_{false};        // mirrors shouldStop_ for lock-free readers
  bool downloading_ GUARDED_BY(mu_) = false;  // the run reached its download phase
  bool held_ GUARDED_BY(mu_) = false;         // HoldDownloads

  // What the stall mark and the write and verify figures are made of.
  Timestamp lastByteAt_ GUARDED_BY(mu_);
  int64_t networkJobs_ GUARDED_BY(mu_) = 0;                    // jobs whose bytes are still to come
  std::string lastNetworkError_ GUARDED_BY(mu_);               // since the last byte, host first
  std::string cdnHost_;                                        // set while preparing
  std::map<std::string, int64_t> writeSizes_ GUARDED_BY(mu_);  // chunk path -> size, handed to the unpacker
  int64_t writtenBytes_ GUARDED_BY(mu_) = 0;

  std::map<std::string, CachedFile> alreadyDownloaded_;
  packer::Manifest localManifest_;
  packer::Manifest latestManifest_;
  packer::Package latestPackage_;
  Directories directories_;
  std::string cdnAuthorizationToken_;

  std::unique_ptr<JobQueue> queue_;
  std::unique_ptr<Backoffs> backoffs_;
  std::jthread requeuer_;  // runs backoffs_
  WaitGroup pending_;
  std::vector<std::jthread> workers_;
  std::jthread closer_;
  std::jthread emitter_;
  std::jthread run_;
  Mutex end_mu_;
  CondVar end_cv_;
  bool ended_ GUARDED_BY(end_mu_) = false;
};

std::unique_ptr<Installer> NewInstaller(InstallOptions options, InstallConfig config, InstallerEnv env = {});

}  // namespace orv::installer
