// The download queue of one run: first in, first out, with room for every job,
// so putting a failed job back never blocks. Jobs waiting out a back-off wait
// beside it, not in a worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>

#include "installer/installer.h"

namespace orv::installer {

class Installer::JobQueue {
 public:
  void Push(DownloadQueueItem item) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(item));
    cv_.notify_one();
  }
  // The next job; nothing once the queue is closed and empty.
  std::optional<DownloadQueueItem> Pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    DownloadQueueItem item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<DownloadQueueItem> items_;
  bool closed_ = false;
};

// Failed jobs waiting out their back-off. One task puts each back into the
// queue when its time has come, so the workers go on with other jobs meanwhile.
class Installer::Backoffs {
 public:
  Backoffs(Clock& clock, JobQueue& queue) : clock_(clock), queue_(queue) {}

  // The job re-enters the queue at `due`.
  void Add(DownloadQueueItem job, Timestamp due) {
    std::lock_guard lock(mu_);
    const bool earliest = waiting_.empty() || due < waiting_.begin()->first;
    waiting_.emplace(due, std::move(job));
    // A sleep towards a later job is cut short so this one is not kept waiting.
    if (earliest && wake_ != nullptr) wake_->request_stop();
    cv_.notify_all();
  }

  // Re-queues jobs as they become due until `stop`; returns how many were
  // still waiting then (dropped: the run is ending).
  size_t Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (waiting_.empty()) {
        cv_.wait(lock, stop, [&] { return !waiting_.empty(); });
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
      lock.unlock();
      {
        std::stop_callback on_stop(stop, [&] { wake.request_stop(); });
        clock_.Sleep(left, wake.get_token());
      }
      lock.lock();
      wake_ = nullptr;
    }
    return waiting_.size();
  }

 private:
  Clock& clock_;
  JobQueue& queue_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Timestamp, DownloadQueueItem> waiting_;
  std::stop_source* wake_ = nullptr;  // the sleep under way, if any
};

}  // namespace orv::installer
