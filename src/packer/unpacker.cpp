#include "packer/unpacker.h"

#include <algorithm>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "zpk/dechunk.h"

namespace orv::packer {

std::unique_ptr<Unpacker> NewUnpacker(std::string output_files_dir, int threads, const std::string& key_hex,
                                      UnpackOpts opts) {
  return std::make_unique<Unpacker>(std::move(output_files_dir), threads, key_hex, opts);
}

Unpacker::Unpacker(std::string output_files_dir, int threads, const std::string& key_hex, UnpackOpts opts)
    : output_files_dir_(std::move(output_files_dir)), opts_(opts) {
  // Workers can start before the key and the records are set because the queue is still empty, so
  // none can take an item yet.
  SetMaxThreads(threads);
  (void)SetEncryptionKey(key_hex);
  if (opts_.Manifest != nullptr) Manifest = opts_.Manifest;
  if (opts_.Package != nullptr) Package = opts_.Package;
}

Unpacker::~Unpacker() {
  MutexLock lock(mu_);
  // Destroying a std::thread that is still joinable ends the program, so every worker has to be
  // joined here.
  stopWorkersLocked();
  reapExitedLocked();
}

Status Unpacker::SetEncryptionKey(const std::string& key_hex) {
  std::array<uint8_t, 32> key{};
  if (!key_hex.empty()) {
    auto bytes = HexDecode(key_hex);
    if (!bytes) return Fail(bytes.error());
    if (bytes->size() != key.size()) return Fail("encryption key must be exactly 32 bytes");
    std::copy(bytes->begin(), bytes->end(), key.begin());
  }
  MutexLock lock(mu_);
  encryption_key_ = key;
  return {};
}

void Unpacker::SetMaxThreads(int count) {
  if (count <= 0) count = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  {
    MutexLock lock(mu_);
    max_threads_ = count;
  }
  // Stop and Start take mu_ themselves, so it is released first. After Wait neither has an effect
  // and only the stored count changes.
  Stop();
  (void)Start();
}

Status Unpacker::Start() {
  MutexLock lock(mu_);
  if (is_done_) return Fail("already done");
  reapExitedLocked();
  // Adds to any workers still running: two calls in a row with max_threads_ at 4 leave 8.
  for (int i = 0; i < max_threads_; ++i) {
    auto w = std::make_shared<Worker>();
    Worker* self = w.get();
    // The worker takes mu_ before it looks at its record, so starting it here,
    // under mu_, is safe.
    w->thread = std::thread([this, self] { work(self); });
    workers_.push_back(std::move(w));
  }
  return {};
}

Status Unpacker::AddToQueue(const std::string& chunk_path) {
  {
    MutexLock lock(mu_);
    if (is_done_) return Fail("already done");
  }
  if (Manifest == nullptr) return Fail("manifest must be set before adding to the queue");
  if (Package == nullptr) return Fail("package must be set before adding to the queue");

  const std::string name = BaseName(chunk_path);
  const std::string* content_key = nullptr;
  for (const auto& [key, entries] : Package->Files) {
    if (std::any_of(entries.begin(), entries.end(), [&](const PackageFileEntry& e) { return e.File == name; })) {
      content_key = &key;
      break;
    }
  }
  if (content_key == nullptr) return Fail("failed to find package entry for the provided zpk file");

  QueueItem item{chunk_path, {}, {}};
  // One chunk serves every path with this content: three identical game files give one item with
  // three outputs.
  for (const auto& e : Manifest->Files) {
    if (e.Checksum == *content_key) {
      item.OutputPaths.push_back(e.Path);
      item.OutputSizes.push_back(e.Size);
    }
  }
  if (item.OutputPaths.empty()) return Fail("failed to find manifest entries for package entry");

  MutexLock lock(mu_);
  // Checked again because the search above ran without mu_, and a Wait may have finished in the
  // meantime.
  if (is_done_) return Fail("already done");
  queue_.push_back(std::move(item));
  cond_.NotifyAll();
  return {};
}

int64_t Unpacker::GetQueueSize() {
  MutexLock lock(mu_);
  return static_cast<int64_t>(queue_.size());
}

int64_t Unpacker::GetQueueIndex() {
  MutexLock lock(mu_);
  return static_cast<int64_t>(queue_idx_);
}

void Unpacker::Stop() {
  MutexLock lock(mu_);
  if (is_done_) return;
  stopWorkersLocked();
  reapExitedLocked();
}

void Unpacker::RequestStop() {
  MutexLock lock(mu_);
  for (auto& w : workers_) w->stop = true;
  cond_.NotifyAll();
}

void Unpacker::Wait() {
  MutexLock lock(mu_);
  if (is_done_) return;
  // From now on workers exit on an empty queue instead of sleeping. If a Stop has left no workers,
  // the wait below ends at once and queued items stay untaken.
  is_waiting_ = true;
  cond_.NotifyAll();
  waitWorkersLocked();
  reapExitedLocked();
  // Set last: the wait releases mu_, and until this point AddToQueue still accepts items.
  is_done_ = true;
}

void Unpacker::stopWorkersLocked() {
  for (auto& w : workers_) w->stop = true;
  cond_.NotifyAll();
  waitWorkersLocked();
}

void Unpacker::waitWorkersLocked() {
  // Only the workers present now count: ones a concurrent Start adds later
  // are not this call's to wait for.
  const std::vector<std::shared_ptr<Worker>> mine = workers_;
  exited_cv_.Wait(mu_, [&] {
    return std::all_of(mine.begin(), mine.end(), [](const std::shared_ptr<Worker>& w) { return w->exited; });
  });
}

void Unpacker::reapExitedLocked() {
  // An exited worker only has to return from its function, which needs no
  // lock, so joining it here cannot block on mu_.
  std::erase_if(workers_, [](const std::shared_ptr<Worker>& w) {
    if (!w->exited) return false;
    w->thread.join();
    return true;
  });
}

void Unpacker::work(Worker* self) {
  for (;;) {
    QueueItem item;
    std::array<uint8_t, 32> key{};
    {
      MutexLock lock(mu_);
      for (;;) {
        // The stop flag is tested before the queue and is_waiting_ after it, so a stop leaves the
        // remaining items while a wait has them taken first.
        if (self->stop) {
          self->exited = true;
          exited_cv_.NotifyAll();
          return;
        }
        if (queue_idx_ < queue_.size()) {
          // Copied rather than referenced, since AddToQueue may reallocate queue_ while this item
          // is unpacked without the lock. The key is copied along with it, so a new key applies
          // from the next item taken.
          item = queue_[queue_idx_];
          ++queue_idx_;
          key = encryption_key_;
          break;
        }
        if (is_waiting_) {
          self->exited = true;
          exited_cv_.NotifyAll();
          return;
        }
        cond_.Wait(mu_);
      }
    }
    unpackItem(item, key);
  }
}

void Unpacker::unpackItem(const QueueItem& item, const std::array<uint8_t, 32>& key) {
  for (size_t i = 0; i < item.OutputPaths.size(); ++i) {
    const std::string& rel = item.OutputPaths[i];
    if (!IsLocalPath(rel)) {
      Printf("WARNING: packer.unpacker had zpk.Dechunk error: output path {} leads outside {}\n", Quote(rel),
             Quote(output_files_dir_));
      continue;
    }
    zpk::DechunkOptions options;
    options.max_output_size = i < item.OutputSizes.size() ? item.OutputSizes[i] : -1;
    const std::string out = JoinPath(output_files_dir_, rel);
    const Status s = opts_.Dechunk ? opts_.Dechunk(item.InputPath, out, key, options)
                                   : zpk::Dechunk(item.InputPath, out, key, options);
    if (!s) {
      Printf("WARNING: packer.unpacker had zpk.Dechunk error: {}\n", s.error().Message());
      if (opts_.OnFailure) opts_.OnFailure(UnpackFailure{item.InputPath, rel, s.error()});
    }
  }
  if (opts_.DeleteAfterUnpack) (void)Remove(item.InputPath);
  if (opts_.OnItemDone) opts_.OnItemDone(item.InputPath);
}

}  // namespace orv::packer
