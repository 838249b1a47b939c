/*
 * Finds the newest release in the feed, downloads it beside the program as "<program>.update" and
 * starts a script that takes over once this process has ended. HasUpdateAvailable only compares
 * releases and can use an answer fetched ahead by PrefetchLatestRelease; RunUpdate reads the feed
 * again before it downloads and restarts. Requests, the initial delay and the last step before the
 * script share cancel_, whose stop request cannot be taken back. DoUpdate turns a failed run into
 * a dialog, except when it was cancelled. The prefetch fields are guarded by prefetch_mu_.
 */
#include "services/launcher_updater/launcher_updater_service.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/app_info.h"
#include "base/digest.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/strings.h"
#include "net/http.h"
#include "platform/system/elevation.h"
#include "platform/system/process.h"
#include "services/launcher_updater/feed_signature.h"
#include "services/launcher_updater/swap_script.h"
#include "shell/frontend.h"

namespace orv {
namespace {

// Carries the share downloaded so far, from 0 to 1: 4096 of 8192 bytes is 0.5. Sent only for a
// release that lists its size.
constexpr std::string_view kProgressEvent = "service:launcherupdater:download-progress";
constexpr size_t kPiece = 4096;
// A feed is a few lines per release and its signature one line; an answer
// past these is no feed.
constexpr size_t kMaxFeedBytes = 1 << 20;
constexpr size_t kMaxSignatureBytes = 4096;

// A small text from the release server. `status` stays 0 when no answer came.
struct SmallAnswer {
  int status = 0;
  std::string body;
};

// Reads the body only of a 200 answer, and at most `cap` bytes of it.
Status FetchSmall(net::HttpClient& client, const std::string& url, size_t cap, std::stop_token stop, SmallAnswer& out) {
  // Returned by the header callback to end the stream before the body. It is turned back into
  // success at the end, so callers must look at `out.status` first: 0 means no answer, another
  // non-200 value comes with success, and an error beside 200 means the body failed or was too
  // large.
  static const Error not_ok = Error::Kind("not a 200 answer");
  auto s = client.Stream(
      net::Request{.method = "GET", .url = url, .stop = std::move(stop)},
      [&](int status, const net::Headers&) -> Status {
        out.status = status;
        return status == 200 ? Status{} : Fail(not_ok);
      },
      [&](std::string_view piece) -> Status {
        // Checked before the piece is added, so the body never passes the cap: with 4000 bytes
        // held and a cap of 4096, a piece of 200 is refused whole.
        if (out.body.size() + piece.size() > cap) return Fail(Errorf("the answer is larger than {} bytes", cap));
        out.body += piece;
        return {};
      });
  if (!s && s.error().Is(not_ok)) return {};
  return s;
}

}  // namespace

// A kind of its own, so that DoUpdate can tell quitting from a failed update.
const Error ErrUpdateCancelled = Error::Kind("the update was cancelled: the launcher is quitting");

std::string ReleaseFeedUrl(const std::string& feed_base) {
  // Trailing slashes go first, so that "base" and "base//" give the same address,
  // "base/orvantalauncher/<platform>/RELEASES".
  std::string base = feed_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/orvantalauncher/" + std::string(kReleasePlatform) + "/RELEASES";
}

// Fills in only what the caller left unset; the methods below then use options_ without asking for
// defaults again, apart from the program path and the arguments, which are looked up when needed.
LauncherUpdaterService::LauncherUpdaterService(LauncherUpdaterOptions options) : options_(std::move(options)) {
  if (options_.feed_url.empty()) options_.feed_url = ReleaseFeedUrl(GetSettings().release_feed_base);
  if (options_.temp_dir.empty()) options_.temp_dir = SystemTempDir();
  if (!options_.clock) options_.clock = &RealClock();
  // Keys that are set but empty stay as they are and mean no keys; the settings are asked only
  // when nothing was set at all.
  if (!options_.release_keys) options_.release_keys = GetSettings().release_keys;
  if (options_.max_download_bytes <= 0) options_.max_download_bytes = ORV_UPDATE_MAX_BYTES;
  if (!options_.run_script) {
    const int out = options_.stdout_fd, err = options_.stderr_fd;
    options_.run_script = [out, err](const std::string& script) { return StartSwapScript(script, out, err); };
  }
  if (!options_.exit_process) {
    options_.exit_process = [](int status) {
      // _Exit runs no destructors or exit handlers and need not flush the C streams, so buffered
      // output has to be written first.
      std::fflush(nullptr);
      std::_Exit(status);
    };
  }
}

void LauncherUpdaterService::SetDesktop(UpdaterDesktop* desktop) { desktop_.store(desktop); }

LauncherUpdaterService::~LauncherUpdaterService() {
  // The stop comes before the join: a check still waiting for the server is told to end, and the
  // join does not have to sit out the request. The thread uses this object, so it must be finished
  // before the members go.
  cancel_.request_stop();
  if (prefetch_.joinable()) prefetch_.join();
}

void LauncherUpdaterService::PrefetchLatestRelease() {
  MutexLock lock(prefetch_mu_);
  // An earlier check stays pending until HasUpdateAvailable takes its answer; until then further
  // calls start nothing.
  if (prefetch_pending_) return;
  // Joining under the lock cannot deadlock: the answer was taken, so the thread has already stored
  // it and released prefetch_mu_, which it does not need again.
  if (prefetch_.joinable()) prefetch_.join();  // an earlier check, answered and taken
  prefetched_.reset();
  prefetch_pending_ = true;
  prefetch_ = std::jthread([this] {
    // The request runs without the lock; only storing the answer needs it.
    auto latest = GetLatestRelease();
    MutexLock answered(prefetch_mu_);
    prefetched_.emplace(std::move(latest));
    prefetch_cv_.NotifyAll();
  });
}

void LauncherUpdaterService::ShowCheckingForUpdateWindow() {
  Logf("[LauncherUpdaterService] ShowCheckingForUpdateWindow\n");
  if (UpdaterDesktop* desktop = desktop_.load()) desktop->ShowUpdateWindow();
}

void LauncherUpdaterService::CloseCheckingForUpdateWindow(bool show_main_window) {
  Logf("[LauncherUpdaterService] CloseCheckingForUpdateWindow\n");
  UpdaterDesktop* desktop = desktop_.load();
  // Without an update window to close, the main window is not shown either, whatever
  // show_main_window says.
  if (desktop == nullptr || !desktop->CloseUpdateWindow()) {
    Logf("[LauncherUpdaterService] CloseCheckingForUpdateWindow: - window did not exist\n");
    return;
  }
  if (!show_main_window) return;
  Logf("[LauncherUpdaterService] CloseCheckingForUpdateWindow: - showing main window\n");
  desktop->ShowMainWindow();
}

bool LauncherUpdaterService::HasUpdateStarted() { return updateStarted_.load(); }

Result<ReleaseInfo> LauncherUpdaterService::GetLatestRelease() {
  const std::string p(kUpdaterLogPrefix);
  Logf("{}Getting latest release info...\n{}\n", p, options_.feed_url);
  // A setting that names keys but does not read refuses every feed: a typo
  // must not switch the signature check off.
  auto keys = ParseReleaseKeys(*options_.release_keys);
  if (!keys) {
    Logf("{}error: {}\n", p, keys.error().Message());
    return Fail(Errorf("{}release info refused: {}", p, keys.error()));
  }
  net::HttpClient client(net::ApiTransport());
  SmallAnswer feed;
  auto fetched = FetchSmall(client, options_.feed_url, kMaxFeedBytes, cancel_.get_token(), feed);
  // This order follows FetchSmall: no answer, then a wrong status, which comes back as success,
  // and only then a body that failed to arrive.
  if (feed.status == 0) {
    Logf("{}request error {}\n", p, fetched.error().Message());
    return Fail(Errorf("{}failed to download release info: {}", p, fetched.error()));
  }
  Logf("{}Got status code [{}]\n", p, feed.status);
  // Only a feed is read as one: an error page listing versions is no release.
  if (feed.status != 200) {
    Logf("{}no release info: status {}\n", p, feed.status);
    return Fail(Errorf("{}failed to download release info: the release server answered status {}", p, feed.status));
  }
  if (!fetched) {
    Logf("{}error: {}\n", p, fetched.error().Message());
    return Fail(Errorf("{}failed to read release info: {}", p, fetched.error()));
  }
  // The signature covers the raw bytes, so it is checked before a line is split or normalised.
  // With no keys set this step is skipped.
  if (!keys->empty()) {
    if (auto s = CheckSignature(client, feed.body, *keys); !s) {
      Logf("{}release info refused: {}\n", p, s.error().Message());
      return Fail(Errorf("{}release info refused: {}", p, s.error()));
    }
    Logf("{}release info signed by a trusted key\n", p);
  }
  const std::string& body = feed.body;
  if (body.empty()) {
    Logf("{}no release info found\n", p);
    return Fail(p + "no release info found");
  }
  std::vector<ReleaseInfo> eligible;
  const ReleaseInfo running = RunningRelease();
  for (const std::string& raw : Split(body, "\n")) {
    const std::string line = NormaliseFeedLine(raw);
    if (line.empty()) continue;
    auto info = parseReleaseInfo(line);
    // One unreadable line costs only that release, not the whole feed.
    if (!info) {
      Logf("{}Skipping {}, failed to process release info: {}\n", p, line, info.error().Message());
      continue;
    }
    // The running version itself stays in, so a feed with nothing newer is still an answer and not
    // an error. Running 2.1.0 with 2.0.9, 2.1.0 and 2.2.0 listed, the last two are kept and 2.2.0
    // comes first after sorting. Callers must therefore compare the result with the running
    // release themselves.
    if (CompareVersions(info->Version, running.Version) >= 0) eligible.push_back(std::move(*info));
  }
  if (eligible.empty()) {
    Logf("{}no eligible release found\n", p);
    return Fail(p + "no eligible release found");
  }
  SortNewestFirst(eligible);
  Logf("{}Latest release: {}\n", p, V(eligible.front()));
  return eligible.front();
}

Status LauncherUpdaterService::CheckSignature(net::HttpClient& client, std::string_view feed,
                                              const std::vector<std::string>& keys) {
  SmallAnswer sig;
  const std::string url = options_.feed_url + std::string(kFeedSignatureSuffix);
  // The status is read before the result here too, as in GetLatestRelease.
  auto fetched = FetchSmall(client, url, kMaxSignatureBytes, cancel_.get_token(), sig);
  if (sig.status == 0) return Fail(Errorf("the signature file could not be fetched: {}", fetched.error()));
  if (sig.status != 200)
    return Fail(Errorf("the signature file is missing: the release server answered status {}", sig.status));
  if (!fetched) return Fail(Errorf("the signature file could not be read: {}", fetched.error()));
  return VerifyFeedSignature(feed, sig.body, keys);
}

Result<bool> LauncherUpdaterService::HasUpdateAvailable() {
  // Empty means that no check was pending; a check that failed is a value holding an error, and is
  // reported instead of being tried again.
  std::optional<Result<ReleaseInfo>> started;
  {
    MutexLock lock(prefetch_mu_);
    if (prefetch_pending_) {
      // Blocks until the check has answered, with or without success. The wait gives up the lock,
      // which the thread needs to store its answer.
      prefetch_cv_.Wait(prefetch_mu_, [&]() REQUIRES(prefetch_mu_) { return prefetched_.has_value(); });
      started = std::move(prefetched_);
      // A moved-from optional still counts as holding a value, so it is emptied explicitly.
      // Clearing the pending flag lets a new prefetch start and sends later calls to the server.
      prefetched_.reset();
      prefetch_pending_ = false;
    }
  }
  // The start-up's own check is a step of the start-up trace; later ones are not.
  if (started) TraceStartup("update check answered");
  auto latest = started ? std::move(*started) : GetLatestRelease();
  if (!latest) return Fail(latest.error());
  // Only a newer release is an update, in the feed's own order: the same
  // version under an older or no tag would be a way back.
  return CompareReleases(*latest, RunningRelease()) > 0;
}

void LauncherUpdaterService::Cancel() { cancel_.request_stop(); }

void LauncherUpdaterService::DoUpdate(int64_t delay_ms) {
  // With the default exit_process a successful run does not come back, since the process ends
  // inside it.
  auto s = RunUpdate(delay_ms);
  if (s) return;
  if (s.error().Is(ErrUpdateCancelled)) {
    // The application is quitting already; a dialog now would hold it up.
    Logf("[LauncherUpdaterService] {}\n", s.error().Message());
    return;
  }
  CloseCheckingForUpdateWindow(false);
  if (UpdaterDesktop* desktop = desktop_.load()) desktop->ReportAndQuit("Orvanta Launcher Update", s.error().Message());
}

Status LauncherUpdaterService::RunUpdate(int64_t delay_ms) {
  // Set before the delay, so HasUpdateStarted is true while the update still waits. Nothing here
  // clears it after a failure.
  updateStarted_ = true;
  Logf("[LauncherUpdaterService] DoUpdate\n");
  const std::stop_token cancelled = cancel_.get_token();
  if (delay_ms > 0) options_.clock->Sleep(std::chrono::milliseconds(delay_ms), cancelled);
  if (cancelled.stop_requested()) return Fail(ErrUpdateCancelled);
  auto latest = GetLatestRelease();
  // After each step the stop is tested before the step's own error: a request ended by quitting
  // also fails, and would otherwise be reported to the user as a failed update.
  if (cancelled.stop_requested()) return Fail(ErrUpdateCancelled);
  if (!latest) {
    Logf("Error getting latest release: {}\n", latest.error().Message());
    return Fail(Errorf("Failed to get update. Please try again later.\n\n{}", latest.error()));
  }
  // Needed because GetLatestRelease also returns the running version, and because the feed may
  // have changed since HasUpdateAvailable looked at it.
  if (CompareReleases(*latest, RunningRelease()) <= 0) {
    const std::string why =
        fmt::format("{}no release newer than the running {}", kUpdaterLogPrefix, GetAppVersionString());
    Logf("Error getting latest release: {}\n", why);
    return Fail(Errorf("Failed to get update. Please try again later.\n\n{}", why));
  }
  Logf("[LauncherUpdaterService] Latest release: {}\n", V(*latest));
  auto downloaded = downloadRelease(*latest);
  // A download cut short by quitting leaves no update file, and nothing is swapped.
  if (cancelled.stop_requested()) return Fail(ErrUpdateCancelled);
  if (!downloaded) {
    Logf("Error downloading latest release: {}\n", downloaded.error().Message());
    return Fail(Errorf("Failed to download update. Please try again later.\n\n{}", downloaded.error()));
  }
  Logf("[LauncherUpdaterService] Downloaded: {}\n", V(*latest));
  Logf("[LauncherUpdaterService] Installed: {}\n", V(*latest));
  if (auto s = restartLauncher(); !s) {
    if (cancelled.stop_requested()) return Fail(ErrUpdateCancelled);
    Logf("Error restarting to latest release: {}\n", s.error().Message());
    return Fail(Errorf("Failed to start the updated launcher. Please try restarting the launcher.\n\n{}", s.error()));
  }
  return {};
}

Status LauncherUpdaterService::downloadRelease(const ReleaseInfo& release) {
  std::string program = options_.executable_path;
  if (program.empty()) {
    auto exe = ExecutablePath();
    if (!exe) return Fail(exe.error());
    program = *exe;
  }
  const std::string update = program + ".update";
  const int64_t cap = options_.max_download_bytes;
  // The listed size bounds the body; without one, the build's limit does.
  const int64_t limit = release.Size > 0 ? release.Size : cap;
  const auto too_large = [&] {
    return release.Size > 0 ? Errorf("the download is larger than its listed size of {} bytes", release.Size)
                            : Errorf("the download is larger than the {} bytes a launcher download may have", cap);
  };
  // An update file from an earlier run goes first, so that a failure further on cannot leave an
  // old one in place. That there is none is the normal case.
  if (auto s = Remove(update); !s && !s.error().Is(ErrNotExist)) return s;
  if (release.Size > cap) {
    return Fail(Errorf("the release lists {} bytes, more than the {} a launcher download may have", release.Size, cap));
  }

  // No limit on the whole download (a slow line may need long), but one on
  // reaching the server and one on a download that stops moving.
  net::Transport transport;
  transport.overall_timeout = {};
  transport.connect_timeout = options_.download_connect_timeout;
  transport.stall_timeout = options_.download_stall_timeout;
  net::HttpClient client(transport);

  // The temporary file goes on every way out; after the rename it is gone already.
  std::string temp_path;
  UniqueFd fd;
  // Declared after temp_path, so its destructor runs while the string it refers to still exists.
  // An empty path means that there is nothing to remove.
  struct Cleanup {
    std::string& path;
    ~Cleanup() {
      if (!path.empty()) (void)RemoveFile(path);  // a leftover in the temporary folder only costs space
    }
  } cleanup{temp_path};

  // The request comes first and the temporary file only with a good answer,
  // so a refused download leaves nothing behind.
  int64_t downloaded = 0;
  Hasher hasher(Hasher::Algorithm::kSha256);
  auto on_head = [&](int status, const net::Headers& headers) -> Status {
    if (status != 200) {
      return Fail(fmt::format(
          "[LauncherUpdaterService] GetLatestRelease: download failed, received non-200 status code {}", status));
    }
    // Refuses an oversized download before a file is created. A missing or unreadable length
    // passes, because on_body counts the bytes that really arrive.
    if (auto announced = ParseInt64(net::HeaderValue(headers, "Content-Length")); announced && *announced > limit) {
      return Fail(too_large());
    }
    auto temp = CreateTempFile(options_.temp_dir, "launcher-update-");
    if (!temp) return Fail(temp.error());
    fd = std::move(temp->fd);
    temp_path = std::move(temp->path);
    return {};
  };
  auto on_body = [&](std::string_view data) -> Status {
    // Compared with what is left: with a limit of 10,000 and 8192 bytes written, 1808 remain and a
    // piece of 2000 is refused before any of it is written.
    if (static_cast<int64_t>(data.size()) > limit - downloaded) return Fail(too_large());
    // Without a listed size no share can be worked out, so the data is written whole and no
    // progress is sent.
    if (release.Size <= 0) {
      hasher.Update(data);
      if (!WriteAll(fd.Get(), data)) return Fail(SysError(errno, "write", temp_path));
      downloaded += static_cast<int64_t>(data.size());
      return {};
    }
    while (!data.empty()) {
      // Cut up so that progress moves evenly whatever the network delivers: 10,000 bytes become
      // 4096, 4096 and 1808, with an event after each.
      const std::string_view piece = data.substr(0, kPiece);
      data.remove_prefix(piece.size());
      hasher.Update(piece);
      if (!WriteAll(fd.Get(), piece)) return Fail(SysError(errno, "write", temp_path));
      downloaded += static_cast<int64_t>(piece.size());
      // Without a frontend the download goes on and only the events are left out.
      if (Frontend* f = CurrentFrontend()) {
        f->Emit(kProgressEvent, static_cast<double>(downloaded) / static_cast<double>(release.Size));
      }
    }
    return {};
  };
  auto streamed =
      client.Stream(net::Request{.method = "GET", .url = release.URL, .stop = cancel_.get_token()}, on_head, on_body);
  if (!streamed) {
    if (release.Size > 0) Logf("Error downloading: {}\n", streamed.error().Message());
    return streamed;
  }
  if (release.Size > 0) Logf("EOF Downloaded {} bytes\n", downloaded);

  // Catches a stop that came after the last byte, while there is still no update file beside the
  // program.
  if (cancel_.stop_requested()) return Fail(ErrUpdateCancelled);
  const std::string digest = hasher.FinishHex();
  // The digest was built from the same pieces that were written. A body shorter than its listed
  // size has no check of its own and fails here. The feed may write the checksum in capitals.
  if (ToLower(release.Checksum) != digest) {
    return Fail(Errorf("checksum mismatch: the feed lists {}, the download is {}", release.Checksum, digest));
  }
  // The result of closing counts, as a write error may show only now; the file must be complete
  // before it gets its final name.
  if (auto s = fd.Close(); !s) return s;
  // The mode is set before the move, so the update file is executable from the moment it appears.
  if (auto s = SetMode(temp_path, 0755); !s) return s;
  // From the temporary folder to beside the program, whole or not at all.
  if (auto s = ReplaceFile(temp_path, update); !s) return s;
  // Disarms the cleanup. When ReplaceFile fails the path is still set, and the temporary file is
  // removed.
  temp_path.clear();
  return {};
}

Status LauncherUpdaterService::restartLauncher() {
  Logf("[LauncherUpdaterService] restartLauncher\n");
  std::string program = options_.executable_path;
  if (program.empty()) {
    auto exe = ExecutablePath();
    if (!exe) return Fail(exe.error());
    program = *exe;
  }
  const std::vector<std::string> args = options_.args ? *options_.args : OwnArguments();
  // Only the log line depends on this; a failed look counts as no update file.
  auto has_update = Exists(program + ".update");
  if (!has_update || !*has_update) {
    Logf("[LauncherUpdaterService] restartLauncher: - normal restart\n");
  }
  // Both ways go through the script: it waits for this process to end, so
  // the restarted launcher does not meet this one as the running instance.
  const SwapScript script = BuildSwapScript(program, args);
  auto temp = CreateTempFile(options_.temp_dir, "update-", script.suffix);
  if (!temp) return Fail(temp.error());
  const std::string& path = temp->path;
  Status s;
  // From here each step runs only if those before it succeeded, so `s` keeps the first failure.
  // The script is closed before it is started, so that its whole text is in the file.
  if (!WriteAll(temp->fd.Get(), script.text)) s = Fail(SysError(errno, "write", path));
  if (s) s = temp->fd.Close();
  // The last point at which quitting prevents the swap; once the script has started, a stop no
  // longer holds it back.
  if (s && cancel_.stop_requested()) s = Fail(ErrUpdateCancelled);
  if (s) {
    Logf("[LauncherUpdaterService] restartLauncher: - exec batch script\n");
    s = options_.run_script(path);
  }
  // Only a script that did not start is removed here; a started one still needs its file.
  if (!s) {
    (void)RemoveFile(path);  // the failure to report is the one above
    return s;
  }
  // The script waits for this exit, so it must follow a successful start. The return below is
  // reached only with an exit_process that comes back.
  options_.exit_process(0);
  return {};
}

}  // namespace orv
