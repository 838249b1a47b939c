// The shortcut-list reader over arbitrary bytes: nothing may crash, hang or
// exhaust the stack, and whatever reads must write back as the very bytes it
// was read from (the encoding has exactly one form per tree).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "steam/vdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto root = orv::steam::vdf::Parse(input);
  if (!root) return 0;
  const std::string bytes = root->Bytes();
  if (root->Type != orv::steam::vdf::kTypeEnd && !input.starts_with(bytes)) std::abort();
  auto again = orv::steam::vdf::Parse(bytes);
  if (root->Type != orv::steam::vdf::kTypeEnd && (!again || !(*again == *root))) std::abort();
  return 0;
}
