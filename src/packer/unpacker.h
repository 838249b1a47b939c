// The unpacker: a queue of chunk files and a pool of workers that turn them
// into game files while downloads go on.
//
// States: running (after construction or Start), stopped (Stop), draining
// (Wait while workers run) and done (Wait returned; final). Items queued while
// stopped wait for the next Start. Unpacking failures are printed as warnings
// and handed to the caller's OnFailure, if it gave one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "packer/manifest.h"
#include "zpk/dechunk.h"

namespace orv::packer {

// One output file that a chunk file could not be unpacked into.
struct UnpackFailure {
  std::string ChunkPath;
  std::string OutputPath;  // the manifest path
  Error Err;
};

using DechunkFn = std::function<Status(const std::string& chunk_path, const std::string& output_path,
                                       const zpk::Key& key, const zpk::DechunkOptions& options)>;

struct UnpackOpts {
  const ::orv::packer::Manifest* Manifest = nullptr;
  const ::orv::packer::Package* Package = nullptr;
  bool DeleteAfterUnpack = false;  // delete each chunk file once it was unpacked
  // Called on the unpacker's worker for every failed output; it must not
  // call Stop or Wait. Paths leading outside the output folder are only
  // warned about: they are never part of what is unpacked.
  std::function<void(const UnpackFailure&)> OnFailure;
  // Writes one chunk into one output file; empty: zpk::Dechunk.
  DechunkFn Dechunk;
  // Called on the worker once every output of a chunk file was handled,
  // failed or not (failures went to OnFailure); the same rules as OnFailure.
  std::function<void(const std::string& chunk_path)> OnItemDone;
};

struct QueueItem {
  std::string InputPath;                 // chunk file as given to AddToQueue
  std::vector<std::string> OutputPaths;  // manifest paths to unpack it into
  std::vector<int64_t> OutputSizes;      // the manifest size of each output path
};

class Unpacker {
 public:
  // Stores the folder and options, starts `threads` workers (SetMaxThreads),
  // sets the key (a bad key is ignored and leaves it all zero) and takes the
  // manifest and package from the options when they are set.
  Unpacker(std::string output_files_dir, int threads, const std::string& key_hex, UnpackOpts opts);
  // Stops and joins every worker; items not taken are dropped.
  ~Unpacker();
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // Empty text: no key (all zero). Otherwise hexadecimal text of 32 bytes; on
  // failure the key stays as it was.
  Status SetEncryptionKey(const std::string& key_hex) EXCLUDES(mu_);
  // 0 or less: one per logical processor. Restarts the workers with the new count.
  void SetMaxThreads(int count) EXCLUDES(mu_);
  // Clears the stop flag and starts another set of workers; fails after Wait.
  Status Start() EXCLUDES(mu_);
  // Finds the chunk's content in the package and its paths in the manifest,
  // then queues it. Fails, leaving the queue as it was, when nothing matches.
  Status AddToQueue(const std::string& chunk_path) EXCLUDES(mu_);
  // Items ever queued.
  int64_t GetQueueSize() EXCLUDES(mu_);
  // Items workers have taken so far (taken, not necessarily finished).
  int64_t GetQueueIndex() EXCLUDES(mu_);
  // Blocks until every worker has exited; untaken items stay queued. Does
  // nothing after Wait. Never call from a worker.
  void Stop() EXCLUDES(mu_);
  // Asks every worker to exit after its current item, without waiting; a
  // Wait or Stop under way then returns once they have. Safe from any thread.
  void RequestStop() EXCLUDES(mu_);
  // Lets the workers drain the queue, blocks until all have exited, then the
  // unpacker is done for good. Never call from a worker.
  void Wait() EXCLUDES(mu_);

  // The records AddToQueue matches chunk files against; owned by the caller,
  // alive and unchanged while items are added.
  const ::orv::packer::Manifest* Manifest = nullptr;
  const ::orv::packer::Package* Package = nullptr;

 private:
  // Stop asks each running worker to exit through its own record rather than
  // one shared flag, so a Start that follows at once cannot keep a worker
  // alive that Stop is waiting for.
  struct Worker {
    std::thread thread;
    bool stop = false;    // asked to exit by Stop
    bool exited = false;  // set as the worker's last act under mu_
  };

  void work(Worker* self) EXCLUDES(mu_);
  void unpackItem(const QueueItem& item, const std::array<uint8_t, 32>& key);
  // Asks every running worker to exit and waits until they have.
  void stopWorkersLocked() REQUIRES(mu_);
  // Waits until every worker has exited; lets go of mu_ while waiting.
  void waitWorkersLocked() REQUIRES(mu_);
  // Joins the workers that have exited.
  void reapExitedLocked() REQUIRES(mu_);

  const std::string output_files_dir_;
  const UnpackOpts opts_;

  Mutex mu_;
  CondVar cond_;       // wakes workers: new item, stop, wait
  CondVar exited_cv_;  // a worker exited
  int max_threads_ GUARDED_BY(mu_) = 1;
  std::array<uint8_t, 32> encryption_key_ GUARDED_BY(mu_){};
  std::vector<QueueItem> queue_ GUARDED_BY(mu_);
  size_t queue_idx_ GUARDED_BY(mu_) = 0;
  // Shared so that a Wait or Stop that is waiting keeps the records it
  // watches even when another call joins and drops them meanwhile.
  std::vector<std::shared_ptr<Worker>> workers_ GUARDED_BY(mu_);
  bool is_waiting_ GUARDED_BY(mu_) = false;
  bool is_done_ GUARDED_BY(mu_) = false;
};

// The factory form: an unpacker on `output_files_dir` with `threads` workers.
std::unique_ptr<Unpacker> NewUnpacker(std::string output_files_dir, int threads, const std::string& key_hex,
                                      UnpackOpts opts);

}  // namespace orv::packer
