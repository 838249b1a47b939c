// The product version of a program file, read from the version resource of a
// PE image (the format of Windows programs) by a portable parser, so that it
// works on any system and never trusts the file.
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
