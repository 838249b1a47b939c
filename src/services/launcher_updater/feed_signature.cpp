/*
 * Reads the trusted keys and a detached signature from their base64 text and accepts a feed when
 * one of the keys verifies the signature over its bytes. The functions share no state: keys from
 * ParseReleaseKeys are passed to VerifyFeedSignature, which decodes the signature file itself
 * through ReadSignatureFile before trying them in turn.
 */
#include "services/launcher_updater/feed_signature.h"

#include "base/signing.h"
#include "base/strings.h"

namespace orv {

Result<std::vector<std::string>> ParseReleaseKeys(std::string_view setting) {
  std::vector<std::string> keys;
  if (TrimSpace(setting).empty()) return keys;
  const auto entries = Split(setting, ",");
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view text = TrimSpace(entries[i]);
    auto raw = Base64Decode(text);
    // Text can be valid base64 and still hold the wrong number of bytes, so both are tested. An
    // entry that is empty after trimming fails here too.
    if (!raw || raw->size() != kEd25519PublicKeySize) {
      return Fail(Errorf("trusted release key {} of {} ({}) is not a 32-byte Ed25519 public key in base64", i + 1,
                         entries.size(), Quote(text.substr(0, 60))));
    }
    keys.push_back(std::move(*raw));
  }
  return keys;
}

Result<std::string> ReadSignatureFile(std::string_view text) {
  auto raw = Base64Decode(TrimSpace(text));
  if (!raw) return Fail(Errorf("the signature file is malformed: {}", raw.error()));
  if (raw->size() != kEd25519SignatureSize) {
    return Fail(Errorf("the signature file is malformed: it holds {} bytes, an Ed25519 signature {}", raw->size(),
                       kEd25519SignatureSize));
  }
  return std::move(*raw);
}

std::string SignatureFileText(std::string_view signature) { return Base64Encode(signature) + "\n"; }

Status VerifyFeedSignature(std::string_view feed, std::string_view signature_file,
                           const std::vector<std::string>& keys) {
  auto signature = ReadSignatureFile(signature_file);
  if (!signature) return Fail(signature.error());
  // An empty key list ends in the failure below, so a caller that takes unsigned feeds has to skip
  // this call, as GetLatestRelease does.
  for (const std::string& key : keys) {
    if (VerifySignature(key, feed, *signature)) return {};
  }
  return Fail(
      Errorf("the signature is by none of the {} trusted release key{}: made with another key, or the release info "
             "changed after signing",
             keys.size(), keys.size() == 1 ? "" : "s"));
}

}  // namespace orv
