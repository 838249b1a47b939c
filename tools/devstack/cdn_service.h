// Content delivery: chunk files under /v1/app_<app>_<package>/<file>,
// authorised by "Authorization: DLToken <token>", streamed from disk, with
// per-file fault injection for tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "devstack.h"
#include "http_util.h"
#include "world.h"

namespace orv::devstack {

class CdnService {
 public:
  explicit CdnService(World& world);
  [[nodiscard]] const Router& Routes() const { return router_; }

  void InjectFault(const std::string& file, Fault fault);
  void ClearFaults();
  [[nodiscard]] int RequestCount(const std::string& file) const;
  // Releases held (stalled) requests so that the listener can stop.
  void Shutdown();

 private:
  void Serve(Call& call);
  // The fault for this request, if any, counted against its `times`.
  Fault TakeFault(const std::string& file);
  // Waits up to `d`; false when shutting down. An added latency also ends
  // when the faults are cleared, so a test can hold a download for as long as
  // it needs and then let it finish.
  bool Hold(std::chrono::milliseconds d, bool until_cleared = false);

  World& world_;
  Router router_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  uint64_t clearings_ = 0;
  std::map<std::string, Fault> faults_;
  std::map<std::string, int> counts_;
};

}  // namespace orv::devstack
