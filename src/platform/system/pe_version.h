// The product version of a program file, read by portable parsers that never
// trust the file: for a PE image (the format of Windows programs) from its
// version resource; for an ELF program (Linux) from its note "Orvanta" in the
// section ".note.orvanta.version", the place this launcher's Linux games use.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace orv {

// The "\StringFileInfo\LLLLCCCC\ProductVersion" value for the first
// translation of the image's version resource, with the error texts of the
// Windows version functions this replaces.
Result<std::string> ProductVersionFromImage(std::span<const uint8_t> image);
Result<std::string> GetProductVersion(const std::string& path);

}  // namespace orv
