// A minimal PNG writer for the demo game's artwork: 8-bit RGB or RGBA,
// no interlacing, every row with filter type 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orv::devstack {

// `pixel` fills 3 (RGB) or 4 (RGBA) bytes for the pixel at x, y.
std::string EncodePng(uint32_t width, uint32_t height, bool alpha,
                      const std::function<void(uint32_t x, uint32_t y, uint8_t* out)>& pixel);

}  // namespace orv::devstack
