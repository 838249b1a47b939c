// Turning the delta into chunk downloads and running them: parallel workers,
// a shared rate limit, verification, retries with back-off, and the hand-off
// of every verified chunk file to the unpacker.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "installer/installer.h"
#include "installer/job_queue.h"
#include "net/url.h"

namespace orv::installer {

using namespace std::chrono_literals;

namespace {

// A chunk file name from the package must stay a plain name inside the download folder.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The job as it may appear in a log: everything but the download token.
std::string JobText(const DownloadQueueItem& j) {
  return fmt::format("{{{} {} {} {} {} {}}}", j.URL, j.Authorization.empty() ? "" : "DLToken ***", j.Path, j.Size,
                     j.Hash, j.Retries);
}

// The error with the game files a chunk rebuilds, for the user to see what is missing.
Error ForFiles(const Error& err, const std::string& files) {
  return files.empty() ? err : Errorf("{} (for {})", err, files);
}

}  // namespace

int64_t Installer::bytesToWrite() const {
  // Files grow in place to their new size; missing ones are written whole.
  int64_t growth = 0;
  int64_t largest_chunk = 0;
  std::set<std::string> counted;
  for (const packer::ManifestFileEntry& e : latestManifest_.Files) {
    if (e.Size <= 0 || !IsLocalPath(e.Path)) continue;
    auto st = Stat(JoinPath(directories_.install, e.Path));
    const int64_t existing = st && st->is_regular ? st->size : 0;
    growth += std::max<int64_t>(0, e.Size - existing);
    if (existing == e.Size || !counted.insert(e.Checksum).second) continue;
    if (auto chunks = latestPackage_.Files.find(e.Checksum); chunks != latestPackage_.Files.end()) {
      for (const auto& c : chunks->second) largest_chunk = std::max(largest_chunk, c.Size);
    }
  }
  // Chunk files wait in the download folder until they are unpacked: one per
  // download worker and one per unpacker worker at a time.
  const int64_t in_flight = largest_chunk * (options_.DownloadThreads + std::max(options_.UnpackerThreads, 1));
  return growth + in_flight;
}

Error Installer::noSpace(const Error& e) {
  // What is still to be written against what is free now: the player learns
  // how much to free, not only that something has to go.
  auto free = env_.free_space(directories_.install);
  if (!free) return NotEnoughSpace(e);
  return Errorf("not enough disk space, need {}, have {}: {}", ReadableBytes(bytesToWrite()),
                ReadableBytes(static_cast<int64_t>(*free)), e);
}

Status Installer::ensureEnoughDiskSpace() {
  auto free = env_.free_space(directories_.install);
  if (!free) return Fail(free.error());
  const int64_t need = bytesToWrite();
  if (options_.Log) {
    Logf("Latest package size: {}\n", latestPackage_.Size);
    Logf("Bytes to write: {}\n", need);
    Logf("Disk free space: {}\n", *free);
  }
  if (need <= 0 || *free >= static_cast<uint64_t>(need)) return {};
  // Readable units: a small game needing a few megabytes must not read as "0.00GB".
  const std::string text = fmt::format("not enough disk space to install package, need {}, have {}",
                                       ReadableBytes(need), ReadableBytes(static_cast<int64_t>(*free)));
  Logf("{}", text);
  return Fail(text);
}

Result<std::vector<DownloadQueueItem>> Installer::generateDownloadQueue(
    const std::vector<packer::ManifestFileEntry>& delta) {
  std::map<std::string, std::vector<DownloadQueueItem>> jobs;
  const std::string folder = net::PathEscape(fmt::format("app_{}_{}", config_.AppId, latestPackage_.ID));
  for (const packer::ManifestFileEntry& entry : delta) {
    if (entry.Size <= 0) {
      if (!IsLocalPath(entry.Path)) {
        Logf("Skipping manifest entry outside the install folder: {}\n", entry.Path);
        continue;
      }
      if (auto s = tapAndTruncateFile(JoinPath(directories_.install, entry.Path)); !s) {
        return Fail(IsDiskFull(s.error()) ? noSpace(s.error()) : s.error());
      }
      continue;
    }
    if (jobs.contains(entry.Checksum)) continue;
    auto chunks = latestPackage_.Files.find(entry.Checksum);
    if (chunks == latestPackage_.Files.end()) {
      Logf("WARNING: Manifest file {} has no corresponding package entry for checksum: {}\n", entry.Path,
           entry.Checksum);
      // Nothing can rebuild the file, so the run cannot end as a success.
      MutexLock lock(mu_);
      failures_.push_back(
          fmt::format("{}: the package lists no chunk files for checksum {}", entry.Path, entry.Checksum));
      continue;
    }
    std::vector<DownloadQueueItem>& list = jobs[entry.Checksum];
    for (const packer::PackageFileEntry& chunk : chunks->second) {
      if (!IsPlainFileName(chunk.File)) {
        Logf("WARNING: skipping chunk file with an unsafe name: {}\n", Quote(chunk.File));
        MutexLock lock(mu_);
        failures_.push_back(fmt::format("{}: unsafe chunk file name {}", entry.Path, Quote(chunk.File)));
        continue;
      }
      // Its part of the file was written from the download folder already.
      if (alreadyDownloaded_.contains(chunk.File)) continue;
      DownloadQueueItem item;
      item.URL = fmt::format("{}/{}/{}", options_.CdnAddress, folder, net::PathEscape(chunk.File));
      item.Authorization = cdnAuthorizationToken_;
      item.Path = JoinPath(directories_.download, chunk.File);
      item.Size = chunk.Size;
      item.Hash = chunk.Checksum;
      list.push_back(std::move(item));
      MutexLock lock(mu_);
      state_.TotalFileSizeToDownloadKB += static_cast<int32_t>(chunk.Size / 1000);
      state_.TotalFilesToUnpack += 1;
    }
  }
  std::vector<DownloadQueueItem> out;
  for (auto& [checksum, list] : jobs) {
    for (auto& item : list) out.push_back(std::move(item));
  }
  return out;
}

void Installer::startDownloadThread(int i) {
  {
    MutexLock lock(mu_);
    if (state_.DownloadThreads.size() < static_cast<size_t>(i) + 1) {
      state_.DownloadThreads.assign(static_cast<size_t>(i) + 1, DownloadThreadState{});
    }
    state_.DownloadThreads[static_cast<size_t>(i)].WorkerID = i;
  }
  workers_.emplace_back([this, i] { downloadWorker(i); });
}

namespace {

// Under a limit, a piece stays within an eighth of a second's allowance so
// that the flow, and the progress shown, stays smooth; unlimited, pieces are
// as large as the transport allows.
int64_t PieceSize(int64_t full, const Limiter& limiter) {
  if (limiter.Rate() == Limiter::kInf || full <= 0) return full;
  return std::min(full, std::max<int64_t>(limiter.Burst() / 8, 16 * 1024));
}

}  // namespace

void Installer::downloadWorker(int i) {
  net::Transport transport = env_.download_transport;
  const int64_t full_piece = transport.receive_buffer;
  transport.receive_buffer = PieceSize(full_piece, limiter_);
  std::optional<net::HttpClient> http(std::in_place, transport);
  // A chunk's last steps wait mostly on the disk (the sync above all), so they
  // run on a second thread beside the next chunk's transfer. The hand-over
  // has no buffer: one chunk finishes while the next is fetched, never more.
  Channel<Transferred> transferred;
  std::jthread finisher([&] {
    while (auto t = transferred.Receive()) finishDownload(i, std::move(*t));
  });
  while (auto job = queue_->Pop()) {
    {
      // Checked again below, but a stopped run should not even log the next job.
      MutexLock lock(mu_);
      if (endingLocked() || stop_source_.stop_requested()) break;
    }
    // The limit can change during the run (a game starts or ends): the next
    // connection reads pieces that suit it.
    if (const int64_t piece = PieceSize(full_piece, limiter_); piece != transport.receive_buffer) {
      transport.receive_buffer = piece;
      http.emplace(transport);
    }
    if (auto t = downloadOne(i, *http, std::move(*job))) transferred.Send(std::move(*t));
    MutexLock lock(mu_);
    if (endingLocked()) break;
  }
  // The chunk in hand is still finished: its bytes are all here.
  transferred.Close();
}

void Installer::finishJob() { pending_.Done(); }

std::optional<Installer::Transferred> Installer::downloadOne(int i, net::HttpClient& http, DownloadQueueItem job) {
  const std::string tmp = job.Path + ".tmp";
  Printf("Worker {}: Got Queue Item {}\n", i, JobText(job));
  Printf("Worker {}: Downloading {}\n", i, job.URL);
  if (auto exists = Exists(tmp); exists && *exists) {
    if (auto s = Remove(tmp); !s) Logf("Failed to remove temporary file {}: {}\n", tmp, s.error().Message());
  }
  {
    MutexLock lock(mu_);
    if (endingLocked()) return std::nullopt;  // abandoned: the run is ending
    if (isPaused_ || held_) {
      cond_.Wait(mu_, [&]() REQUIRES(mu_) {
        return (!isPaused_ && !held_) || endingLocked() || stop_source_.stop_requested();
      });
      if (endingLocked() || stop_source_.stop_requested()) return std::nullopt;
    }
    state_.DownloadThreads[static_cast<size_t>(i)] = DownloadThreadState{i, BaseName(tmp), 0};
  }
  auto clear_entry = [&] {
    MutexLock lock(mu_);
    state_.DownloadThreads[static_cast<size_t>(i)] = DownloadThreadState{i, "", 0};
  };

  auto file = OpenFile(tmp, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!file) {
    Logf("Worker {}: Failed to create file {}: {}\n", i, tmp, file.error().Message());
    clear_entry();
    redoFileDownload(i, std::move(job), tmp, 0, file.error());
    return std::nullopt;
  }

  int64_t counted = 0;
  const Timestamp started = clock_.Now();
  int status = 0;
  std::string error_body;
  std::optional<Error> write_error;
  const std::stop_token stop = stop_source_.get_token();
  // A Stop ends the transfer at once, also while the limiter holds it back.
  net::Request req{.method = "GET", .url = job.URL, .stop = stop};
  if (!job.Authorization.empty()) req.headers.emplace_back("Authorization", job.Authorization);
  auto result = http.Stream(
      req,
      [&](int st, const net::Headers&) -> Status {
        status = st;
        return {};
      },
      [&](std::string_view piece) -> Status {
        if (status != 200) {
          if (error_body.size() < 64 * 1024) error_body.append(piece.substr(0, 64 * 1024 - error_body.size()));
          return {};
        }
        // More than the package lists cannot be the chunk; nor is it written to the disk.
        if (counted + static_cast<int64_t>(piece.size()) > job.Size) {
          return Fail(fmt::format("received more than the {} bytes expected", job.Size));
        }
        if (auto s = limiter_.WaitN(static_cast<int64_t>(piece.size()), stop); !s) return s;
        if (!WriteAll(file->Get(), piece)) {
          write_error = SysError(errno, "write", tmp);
          return Fail(*write_error);
        }
        const auto n = static_cast<int64_t>(piece.size());
        int64_t total = 0;
        int32_t max_kb = 0;
        {
          MutexLock lock(mu_);
          totalDownloadedBytes_ += n;
          counted += n;
          const Timestamp now = clock_.Now();
          bytesArrivedLocked(now);
          const double s = std::chrono::duration<double>(now.Sub(started)).count();
          const float speed = s > 0 ? static_cast<float>(static_cast<double>(counted) / s * 8 / 1000) : 0.0F;
          state_.DownloadThreads[static_cast<size_t>(i)] = DownloadThreadState{i, BaseName(tmp), speed};
          total = totalDownloadedBytes_;
          max_kb = state_.TotalFileSizeToDownloadKB;
        }
        setStateComplete(total / 1000, max_kb);
        return {};
      });

  if (!result && stop.stop_requested()) {
    // Stopped: the job is left for the next run, which starts from its chunk file.
    clear_entry();
    (void)file->Close();
    {
      MutexLock lock(mu_);
      totalDownloadedBytes_ -= counted;
      --networkJobs_;
    }
    (void)Remove(tmp);
    finishJob();
    return std::nullopt;
  }
  if (!result) {
    clear_entry();
    (void)file->Close();
    if (write_error) {
      Logf("Worker {}: failed to write file to path {} error: {}\n", i, tmp, write_error->Message());
      redoFileDownload(i, std::move(job), tmp, counted, *write_error);
      return std::nullopt;
    }
    Logf("Worker {}: failed to send http request to url {} error: {}\n", i, job.URL, result.error().Message());
    networkFailed(result.error());
    redoFileDownload(i, std::move(job), tmp, counted, result.error());
    return std::nullopt;
  }
  if (status != 200) {
    const std::string text = fmt::format("received non-200 status code of: {}", status);
    // Not allowed, or not there: asking again in this run, with this
    // download token, gets the same answer.
    const bool for_good = status == 401 || status == 403 || status == 404;
    const Error err = for_good ? Error::Wrap(text, ErrChunkRefused) : Error::New(text);
    Logf("------\n");
    Logf("Worker {}\n", i);
    Logf("Failed to download: {}\n", job.URL);
    Logf("received non-200 status code of: {}\n", status);
    Logf("received body of: {}\n", error_body);
    Logf("Error: {}\n", err.Message());
    Logf("------\n");
    Logf("Worker {}: failed to download file, received non-200 status code of {} from url {} error: {}\n", i, status,
         job.URL, err.Message());
    clear_entry();
    (void)file->Close();
    networkFailed(err);
    redoFileDownload(i, std::move(job), tmp, counted, err);
    return std::nullopt;
  }
  clear_entry();
  if (counted != job.Size) {
    // A complete answer of the wrong length is a damaged chunk, tried again
    // like one; the flush check below is for a file system that lags.
    const Error err = Error::New(fmt::format("received {} of the {} bytes expected", counted, job.Size));
    Logf("Worker {}: Failed to download {}: {}\n", i, job.URL, err.Message());
    (void)file->Close();
    redoFileDownload(i, std::move(job), tmp, counted, err);
    return std::nullopt;
  }

  {
    MutexLock lock(mu_);
    --networkJobs_;
    state_.FilesDownloaded += 1;
  }
  return Transferred{.job = std::move(job), .tmp = tmp, .file = std::move(*file), .counted = counted};
}

void Installer::finishDownload(int i, Transferred t) {
  auto& [job, tmp, file, counted] = t;
  // Fetched again: its bytes are to come once more.
  const auto redownload = [&](const Error& err) {
    {
      MutexLock lock(mu_);
      ++networkJobs_;
      state_.FilesDownloaded -= 1;
    }
    redoFileDownload(i, std::move(job), tmp, counted, err);
  };
  if (auto synced = SyncFile(file.Get(), tmp); !synced) {
    const Error err = synced.error();
    Logf("Worker {}: Failed to sync file {}: {}\n", i, tmp, err.Message());
    (void)file.Close();
    return redownload(err);
  }
  if (auto s = file.Close(); !s) {
    Logf("Worker {}: Failed to close file {}: {}\n", i, tmp, s.error().Message());
    return redownload(s.error());
  }
  if (auto s = waitForWindowsFlush(clock_, tmp, job.Size, 10); !s) {
    Logf("Worker {}: Failed to flush file {}: {}\n", i, tmp, s.error().Message());
    jobFailed(ForFiles(Errorf("failed to flush file {}: {}", tmp, s.error()), filesOfChunk(job.Path)), false);
    return finishJob();
  }
  if (auto s = validateFileChecksum(tmp, job.Hash); !s) {
    Logf("Worker {}: Failed to validate checksum for {} => {}: {}\n", i, job.URL, tmp, s.error().Message());
    return redownload(s.error());
  }
  if (auto s = Rename(tmp, job.Path); !s) {
    Logf("Worker {}: Failed to rename file {}: {}\n", i, tmp, s.error().Message());
    const Error err = Errorf("failed to rename {} to {}: {}", tmp, job.Path, s.error());
    return redownload(err);
  }
  std::shared_ptr<packer::Unpacker> unpacker;
  {
    MutexLock lock(mu_);
    unpacker = unpacker_;
    writeSizes_[job.Path] = job.Size;
  }
  if (auto s = unpacker->AddToQueue(job.Path); !s) {
    {
      MutexLock lock(mu_);
      writeSizes_.erase(job.Path);
    }
    Logf("Worker {}: Failed to add {} to unpacker: {}\n", i, job.Path, s.error().Message());
    jobFailed(ForFiles(Errorf("failed to add {} to unpacker: {}", job.Path, s.error()), filesOfChunk(job.Path)), false);
    return finishJob();
  }
  Logf("Worker {}: Successfully downloaded and validated {}\n", i, job.Path);
  finishJob();
}

void Installer::redoFileDownload(int i, DownloadQueueItem job, const std::string& tmp, int64_t counted,
                                 const Error& err) {
  job.Retries += 1;
  {
    MutexLock lock(mu_);
    totalDownloadedBytes_ -= counted;
  }
  (void)Remove(tmp);
  if (IsDiskFull(err)) {
    // Waiting frees no space: the run ends now, and the next run resumes.
    Logf("Worker {}: Out of disk space for {}: {}\n", i, job.Path, err.Message());
    {
      MutexLock lock(mu_);
      --networkJobs_;
    }
    jobFailed(ForFiles(noSpace(Errorf("failed to download {}: {}", job.Path, err)), filesOfChunk(job.Path)), true);
  } else if (job.Retries <= 5) {
    // The job waits out its back-off beside the queue while this worker
    // goes on with others; it stays pending until it is done.
    const auto backoff = env_.first_backoff * static_cast<int64_t>(std::pow(4, job.Retries - 1));
    pending_.Add(1);
    backoffs_->Add(std::move(job), clock_.Now().Add(backoff));
  } else {
    Logf("Worker {}: Max retries exceeded for {} => {}: {}\n", i, job.URL, job.Path, err.Message());
    {
      MutexLock lock(mu_);
      --networkJobs_;
    }
    // A refusal ends the run: Resume would only carry on without the file,
    // while a new run (Retry) asks for a new download token.
    jobFailed(ForFiles(Errorf("max retries exceeded for {} => {} {}", job.URL, job.Path, err), filesOfChunk(job.Path)),
              err.Is(ErrChunkRefused));
  }
  finishJob();
}

Status waitForWindowsFlush(Clock& clock, const std::string& path, int64_t size, int extra_checks) {
  for (int i = 0; i <= extra_checks; ++i) {
    if (auto st = Stat(path); st && st->size == size) return {};
    clock.Sleep(std::chrono::milliseconds((int64_t{1} << (i + 2)) + 100));
  }
  return Fail(Error::Wrap("i/o timeout", ErrTimeout));
}

}  // namespace orv::installer
