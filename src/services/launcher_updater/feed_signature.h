// The release feed's detached signature: "RELEASES.sig" beside "RELEASES"
// holds, as base64 text, an Ed25519 signature over the feed's exact bytes.
// The launcher takes the feed only when one of the keys it trusts made it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orv {

inline constexpr std::string_view kFeedSignatureSuffix = ".sig";

// The trusted keys of a setting: comma-separated, each the raw 32-byte public
// key in standard base64, white space around each allowed. Several keys let a
// publisher move to a new key while launchers trusting the old one remain.
// An empty setting is no key; a key that does not read is an error, so that a
// mistyped setting never turns the check off.
Result<std::vector<std::string>> ParseReleaseKeys(std::string_view setting);

// The raw signature in a signature file's text (white space around allowed).
Result<std::string> ReadSignatureFile(std::string_view text);
// A signature file's text for a raw signature.
std::string SignatureFileText(std::string_view signature);

// Whether `signature_file` signs exactly `feed` with one of `keys`.
Status VerifyFeedSignature(std::string_view feed, std::string_view signature_file,
                           const std::vector<std::string>& keys);

}  // namespace orv
