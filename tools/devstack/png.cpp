/*
 * Builds a PNG image in memory from a callback that supplies the colours. EncodePng collects the
 * rows, compresses them with zlib into a single IDAT chunk and sets it between IHDR and IEND, with
 * Chunk framing each part.
 */
#include "png.h"

#include <zlib.h>

#include "base/digest.h"
#include "base/log.h"

namespace orv::devstack {
namespace {

// Most significant byte first, the order PNG uses: 258 becomes 00 00 01 02.
void PutU32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// The length counts the data alone, but the checksum covers type and data: IHDR states 13 and is
// checked over 17 bytes.
void Chunk(std::string& out, std::string_view type, std::string_view data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body += data;
  out += body;
  PutU32(out, Crc32(body));
}

}  // namespace

std::string EncodePng(uint32_t width, uint32_t height, bool alpha,
                      const std::function<void(uint32_t x, uint32_t y, uint8_t* out)>& pixel) {
  const uint32_t channels = alpha ? 4 : 3;
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (1 + width * channels));
  uint8_t px[4] = {};
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // filter type: none
    for (uint32_t x = 0; x < width; ++x) {
      pixel(x, y, px);
      // Without alpha only three bytes are taken, so a fourth one set by the callback is dropped.
      raw.append(reinterpret_cast<const char*>(px), channels);
    }
  }
  // Starts as the worst-case size; compress2 overwrites it with the real one, to which the buffer
  // is then cut.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    Fatal("devstack: zlib could not compress an image");
  }
  packed.resize(packed_size);

  std::string ihdr;
  PutU32(ihdr, width);
  PutU32(ihdr, height);
  ihdr += static_cast<char>(8);              // bit depth
  ihdr += static_cast<char>(alpha ? 6 : 2);  // colour type: RGBA or RGB
  ihdr += std::string(3, '\0');              // compression, filter, interlace

  std::string out("\x89PNG\r\n\x1a\n", 8);
  Chunk(out, "IHDR", ihdr);
  Chunk(out, "IDAT", packed);
  Chunk(out, "IEND", {});
  return out;
}

}  // namespace orv::devstack
