// Windows has no windowed backend yet: the launcher runs headless and its
// desktop is opened in a browser.
#include "app/windowed_backend.h"

namespace orv {

bool WindowedBackendLikely() { return false; }

Result<std::unique_ptr<shell::Backend>> NewWindowedBackend() {
  return Fail(
      "ORVANTA_SHELL=gtk: this Windows build has no GTK desktop; run with ORVANTA_SHELL=headless and open the "
      "printed address in a browser");
}

}  // namespace orv
