#include "base/clock.h"

#include <condition_variable>
#include <mutex>

namespace orv {
namespace {

class SystemClock final : public Clock {
 public:
  Timestamp Now() override { return Timestamp::FromSystem(std::chrono::system_clock::now()); }

  bool Sleep(Duration d, std::stop_token stop) override {
    if (d <= Duration::zero()) return !stop.stop_requested();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    const auto deadline = std::chrono::steady_clock::now() + d;
    // wait_until with a stop token returns early only for a stop request.
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace orv
