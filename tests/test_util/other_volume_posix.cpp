#include "test_util/other_volume.h"
#include "test_util/tmpfs.h"

namespace orv {

// Big enough for the demo game, small enough for a machine's memory.
struct OtherVolume::Holder {
  TmpfsMount mount{64 << 20};
};

OtherVolume::OtherVolume() : holder_(std::make_unique<Holder>()) {
  if (holder_->mount.Mounted()) {
    path_ = holder_->mount.Path();
  } else {
    why_ = holder_->mount.Why();
  }
}

OtherVolume::~OtherVolume() = default;

}  // namespace orv
