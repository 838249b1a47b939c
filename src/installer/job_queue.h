// The download queue of one run: first in, first out, with room for every job,
// so putting a failed job back never blocks. Jobs waiting out a back-off wait
// beside it, not in a worker.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <stop_token>

#include "base/sync.h"
#include "installer/installer.h"

namespace orv::installer {

class Installer::JobQueue {
 public:
  void Push(DownloadQueueItem item) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    items_.push_back(std::move(item));
    cv_.NotifyOne();
  }
  // The next job; nothing once the queue is closed and empty.
  std::optional<DownloadQueueItem> Pop() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    cv_.Wait(mu_, [&]() REQUIRES(mu_) { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    DownloadQueueItem item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void Close() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    closed_ = true;
    cv_.NotifyAll();
  }

 private:
  Mutex mu_;
  CondVar cv_;
  std::deque<DownloadQueueItem> items_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// Failed jobs waiting out their back-off. One task puts each back into the
// queue when its time has come, so the workers go on with other jobs meanwhile.
class Installer::Backoffs {
 public:
  Backoffs(Clock& clock, JobQueue& queue) : clock_(clock), queue_(queue) {}

  // The job re-enters the queue at `due`.
  void Add(DownloadQueueItem job, Timestamp due) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    const bool earliest = waiting_.empty() || due < waiting_.begin()->first;
    waiting_.emplace(due, std::move(job));
    // A sleep towards a later job is cut short so this one is not kept waiting.
    if (earliest && wake_ != nullptr) wake_->request_stop();
    cv_.NotifyAll();
  }

  // Re-queues jobs as they become due until `stop`; returns how many were
  // still waiting then (dropped: the run is ending).
  size_t Run(std::stop_token stop) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (!stop.stop_requested()) {
      if (waiting_.empty()) {
        cv_.Wait(mu_, stop, [&]() REQUIRES(mu_) { return !waiting_.empty(); });
        continue;
      }
      const Timestamp now = clock_.Now();
      auto first = waiting_.begin();
      if (first->first <= now) {
        queue_.Push(std::move(first->second));
        waiting_.erase(first);
        continue;
      }
      const Duration left = first->first.Sub(now);
      std::stop_source wake;
      wake_ = &wake;
      lock.Unlock();
      {
        std::stop_callback on_stop(stop, [&] { wake.request_stop(); });
        clock_.Sleep(left, wake.get_token());
      }
      lock.Lock();
      wake_ = nullptr;
    }
    return waiting_.size();
  }

 private:
  Clock& clock_;
  JobQueue& queue_;
  Mutex mu_;
  CondVar cv_;
  std::multimap<Timestamp, DownloadQueueItem> waiting_ GUARDED_BY(mu_);
  std::stop_source* wake_ GUARDED_BY(mu_) = nullptr;  // the sleep under way, if any
};

}  // namespace orv::installer
