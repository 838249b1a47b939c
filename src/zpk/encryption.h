// Encryption strategies of the chunk payload: none, or AES-256 in CBC mode
// with PKCS#7 padding. The key belongs to the package, the IV to the chunk.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "zpk/header.h"
#include "zpk/io.h"

namespace orv::zpk {

inline constexpr size_t kAESBlockSize = 16;
inline constexpr size_t kAESKeySize = 32;

class EncryptorFormat {
 public:
  virtual ~EncryptorFormat() = default;
  // A reader yielding the decrypted bytes of `src`.
  virtual Result<std::unique_ptr<Reader>> NewReader(std::unique_ptr<Reader> src) = 0;
  // A writer encrypting into `sink`; closing it writes the padding and closes the sink.
  virtual Result<std::unique_ptr<Writer>> NewWriter(std::unique_ptr<Writer> sink) = 0;
};

class NoneEncryptorFormat final : public EncryptorFormat {
 public:
  Result<std::unique_ptr<Reader>> NewReader(std::unique_ptr<Reader> src) override { return src; }
  Result<std::unique_ptr<Writer>> NewWriter(std::unique_ptr<Writer> sink) override { return sink; }
};

class AES256EncryptorFormat final : public EncryptorFormat {
 public:
  void SetKey(const std::array<uint8_t, kAESKeySize>& key) { key_ = key; }
  void SetIV(const IV& iv) { iv_ = iv; }
  // Both refuse an all-zero key, then an all-zero IV.
  Result<std::unique_ptr<Reader>> NewReader(std::unique_ptr<Reader> src) override;
  Result<std::unique_ptr<Writer>> NewWriter(std::unique_ptr<Writer> sink) override;

 private:
  Status CheckKeyAndIV() const;
  std::array<uint8_t, kAESKeySize> key_{};
  IV iv_{};
};

// Decrypts `src`, strips the PKCS#7 padding of the last block and never hands
// the padding out, whatever the sizes of the caller's reads. An IV that is not
// 16 bytes fails with "invalid IV length", a key that is not 32 bytes with the
// cipher's error. A source ending inside a block fails with ErrUnexpectedEOF;
// a bad last block with "invalid padding size" or "invalid padding bytes".
Result<std::unique_ptr<Reader>> NewAES256DecryptReader(std::unique_ptr<Reader> src, std::span<const uint8_t> key,
                                                       std::span<const uint8_t> iv);
// Encrypts what is written in whole blocks; Close pads the rest (a full block
// of sixteen 16s when nothing is left over) and closes the sink.
Result<std::unique_ptr<Writer>> NewAES256EncryptWriter(std::unique_ptr<Writer> sink, std::span<const uint8_t> key,
                                                       std::span<const uint8_t> iv);

}  // namespace orv::zpk
