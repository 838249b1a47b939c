// Content delivery: chunk files under /v1/app_<app>_<package>/<file>,
// authorised by "Authorization: DLToken <token>", streamed from disk, with
// per-file fault injection for tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/sync.h"
#include "devstack.h"
#include "http_util.h"
#include "world.h"

namespace orv::devstack {

class CdnService {
 public:
  explicit CdnService(World& world);
  [[nodiscard]] const Router& Routes() const { return router_; }

  void InjectFault(const std::string& file, Fault fault) EXCLUDES(mu_);
  void ClearFaults() EXCLUDES(mu_);
  // Lets every held request go on as its fault says, and keeps the faults.
  void ReleaseHeld() EXCLUDES(mu_);
  [[nodiscard]] int RequestCount(const std::string& file) const EXCLUDES(mu_);
  // Releases held (stalled) requests so that the listener can stop.
  void Shutdown() EXCLUDES(mu_);

 private:
  void Serve(Call& call) EXCLUDES(mu_);
  // The fault routes of tests that run the devstack as a program of its own.
  void AddFaultRoutes();
  // The fault for this request, if any, counted against its `times`.
  Fault TakeFault(const std::string& file) EXCLUDES(mu_);
  // Waits up to `d`; false when shutting down. An added latency also ends
  // when the faults are cleared, so a test can hold a download for as long as
  // it needs and then let it finish.
  bool Hold(std::chrono::milliseconds d, bool until_cleared = false) EXCLUDES(mu_);

  World& world_;
  Router router_;
  mutable Mutex mu_;
  CondVar cv_;
  bool stopping_ GUARDED_BY(mu_) = false;
  uint64_t clearings_ GUARDED_BY(mu_) = 0;  // also counts releases: both end holds
  std::map<std::string, Fault> faults_ GUARDED_BY(mu_);
  std::map<std::string, int> counts_ GUARDED_BY(mu_);
};

}  // namespace orv::devstack
