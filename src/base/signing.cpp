/*
 * Creates Ed25519 keys, signs messages and checks signatures through OpenSSL's EVP calls. Private
 * keys pass in and out as PEM text and are parsed afresh by ReadPrivateKey for PublicKeyOf and
 * Sign; public keys and signatures pass as raw bytes in fixed-size strings. OpenSSL objects sit in
 * unique_ptr wrappers, so early returns free them. The state shared between calls is OpenSSL's
 * per-thread error queue, which OpensslError turns into an Error and VerifySignature empties.
 */
#include "base/signing.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace orv {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// OpenSSL's own reason for the last failure, and its queue left empty for
// the next caller on this thread.
Error OpensslError(std::string_view what) {
  // Takes the oldest entry, the first failure reported; the clear then drops those queued after
  // it.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char reason[256] = "unknown reason";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  return Errorf("{}: {}", what, reason);
}

// With a null callback OpenSSL would prompt on the terminal; -1 makes reading an encrypted key
// fail instead.
int RefusePassphrase(char*, int, int, void*) { return -1; }

Result<Pkey> ReadPrivateKey(std::string_view pem) {
  // The BIO reads the caller's bytes in place, so `pem` has to outlive it.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Fail(OpensslError("read private key"));
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, RefusePassphrase, nullptr));
  if (!key) return Fail(OpensslError("read private key"));
  // The PEM reader accepts RSA, EC and other kinds too, but the fixed sizes below hold for
  // Ed25519.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return Fail("the private key is not an Ed25519 key");
  return key;
}

Result<std::string> RawPublicKey(EVP_PKEY* key) {
  std::string raw(kEd25519PublicKeySize, '\0');
  size_t len = raw.size();
  // `len` goes in as the room available and comes back as the bytes written.
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &len) != 1 ||
      len != kEd25519PublicKeySize) {
    return Fail(OpensslError("public key"));
  }
  return raw;
}

}  // namespace

Result<SigningKeyPair> GenerateSigningKey() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return Fail(OpensslError("generate key"));
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher writes the key unencrypted, the form ReadPrivateKey can read back.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(OpensslError("write private key"));
  }
  // `data` will point into the BIO's own memory, hence the copy into `pair` before `bio` is freed.
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  SigningKeyPair pair;
  pair.private_pem.assign(data, static_cast<size_t>(len));
  auto pub = RawPublicKey(key.get());
  if (!pub) return Fail(pub.error());
  pair.public_key = std::move(*pub);
  return pair;
}

Result<std::string> PublicKeyOf(std::string_view private_pem) {
  auto key = ReadPrivateKey(private_pem);
  if (!key) return Fail(key.error());
  return RawPublicKey(key->get());
}

Result<std::string> Sign(std::string_view private_pem, std::string_view message) {
  auto key = ReadPrivateKey(private_pem);
  if (!key) return Fail(key.error());
  MdCtx ctx(EVP_MD_CTX_new());
  std::string sig(kEd25519SignatureSize, '\0');
  size_t len = sig.size();
  // The digest stays null because Ed25519 does its own hashing, and the message must go in whole,
  // in one call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      len != kEd25519SignatureSize) {
    return Fail(OpensslError("sign"));
  }
  return sig;
}

bool VerifySignature(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify gives 0 for a mismatch and may give a negative value for other errors, so
  // only an exact 1 counts.
  const bool ok =
      key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();  // a refused signature leaves its reason queued
  return ok;
}

}  // namespace orv
