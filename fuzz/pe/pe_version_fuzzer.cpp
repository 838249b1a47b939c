// Any bytes as a program file: the version reader must answer or fail, never crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/system/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)orv::ProductVersionFromImage(std::span<const uint8_t>(data, size));
  return 0;
}
