// The download queue of one run: first in, first out, with room for every job,
// so putting a failed job back never blocks.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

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

}  // namespace orv::installer
