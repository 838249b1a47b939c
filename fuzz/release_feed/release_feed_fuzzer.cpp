// What a release server sends before anything is trusted: the feed's lines,
// its signature file and the release-key setting, over arbitrary bytes.
// Nothing may crash; a release that reads is well formed, and base64 text
// that reads is the one encoding of its bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/signing.h"
#include "base/strings.h"
#include "services/launcher_updater/feed_signature.h"
#include "services/launcher_updater/release_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orv;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const std::string& raw : Split(input, "\n")) {
    const std::string line = NormaliseFeedLine(raw);
    if (line.empty()) continue;
    auto info = parseReleaseInfo(line);
    if (!info) continue;
    if (info->Version.Major < 0 || info->Version.Minor < 0 || info->Version.Patch < 0) std::abort();
    if (CompareReleases(*info, *info) != 0) std::abort();
  }
  if (auto sig = ReadSignatureFile(input); sig && sig->size() != kEd25519SignatureSize) std::abort();
  if (auto keys = ParseReleaseKeys(input); keys) {
    for (const auto& key : *keys) {
      if (key.size() != kEd25519PublicKeySize) std::abort();
    }
  }
  if (auto bytes = Base64Decode(input); bytes && Base64Encode(*bytes) != input) std::abort();
  // A signature file's verdict over the input itself: refused, never a crash.
  if (auto keys = ParseReleaseKeys("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")) {
    (void)VerifyFeedSignature(input, input, *keys);
  }
  return 0;
}
