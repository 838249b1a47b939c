#include "base/signing.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace orv {
namespace {

std::string Unhex(std::string_view hex) {
  auto bytes = HexDecode(hex);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The first test vector of the Ed25519 definition, as a PKCS#8 key: what
// other tools produce must sign and verify the same here.
std::string VectorKeyPem() {
  const std::string der = Unhex("302e020100300506032b657004220420") +
                          Unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  return "-----BEGIN PRIVATE KEY-----\n" + Base64Encode(der) + "\n-----END PRIVATE KEY-----\n";
}
const std::string kVectorPublic = Unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string kVectorSignature = Unhex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
    "55141438e7a100b");

TEST(Signing, MatchesTheStandardVectorAndRefusesAnyChange) {
  EXPECT_EQ(*PublicKeyOf(VectorKeyPem()), kVectorPublic);
  EXPECT_EQ(*Sign(VectorKeyPem(), ""), kVectorSignature);
  EXPECT_TRUE(VerifySignature(kVectorPublic, "", kVectorSignature));

  auto pair = GenerateSigningKey();
  ASSERT_TRUE(pair) << pair.error().Message();
  EXPECT_TRUE(pair->private_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_EQ(*PublicKeyOf(pair->private_pem), pair->public_key);
  const std::string message = "v1.0.2 abc https://releases.example/l 10\n";
  auto sig = Sign(pair->private_pem, message);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(VerifySignature(pair->public_key, message, *sig));

  std::string flipped = *sig;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(VerifySignature(pair->public_key, message + " ", *sig));
  EXPECT_FALSE(VerifySignature(pair->public_key, message, flipped));
  EXPECT_FALSE(VerifySignature(kVectorPublic, message, *sig));
  EXPECT_FALSE(VerifySignature(pair->public_key.substr(1), message, *sig));
  EXPECT_FALSE(VerifySignature(pair->public_key, message, *sig + "x"));
  EXPECT_FALSE(VerifySignature(pair->public_key, message, std::string(64, '\x01')));
}

TEST(Signing, RefusesKeysItCannotUseWithoutAsking) {
  const char* const encrypted =
      "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
      "MIGbMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAj8mq5HnvKOxQICCAAw\n"
      "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEEGcOmr0dYEWl9tUt8CPax1YEQArs\n"
      "ZFBHTH78jtzFEFYv6NivdbacjJGoBEcZmF9goBK3ggcMQ0OtkJMwE17lfG7isIrO\n"
      "0G7DvV1/p3hYhkXrSQ8=\n"
      "-----END ENCRYPTED PRIVATE KEY-----\n";
  const char* const x25519 =
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VuBCIEIEBbh29Jfqt4etOIlQFpQIa3FYfyLqKb8iZzdJkH4XJJ\n"
      "-----END PRIVATE KEY-----\n";
  for (const char* pem : {encrypted, x25519, "", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"}) {
    EXPECT_FALSE(Sign(pem, "x")) << pem;
    EXPECT_FALSE(PublicKeyOf(pem)) << pem;
  }
  EXPECT_NE(Sign(x25519, "x").error().Message().find("not an Ed25519 key"), std::string::npos);
}

}  // namespace
}  // namespace orv
