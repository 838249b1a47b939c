// Dechunk: writes one chunk file's data into its place in the output file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace orv::zpk {

using Key = std::array<uint8_t, 32>;

struct DechunkOptions {
  // The largest size the output file may have, when the caller knows it (the
  // manifest's size of the file); a chunk whose data would end beyond it is
  // refused before anything is written. Negative: only the header's own bound,
  // NumberOfChunks x chunk size, applies.
  int64_t max_output_size = -1;
};

// Unpacks the chunk at `chunk_path` into `output_path`, creating the file and
// its folders when missing and never truncating an existing file except to fix
// its final length when this is the last chunk. Several calls may run at once,
// also for different chunks of one output file. `key` is only used for
// encrypted chunks; all zero means no key.
Status Dechunk(const std::string& chunk_path, const std::string& output_path, const Key& key,
               const DechunkOptions& options = {});

}  // namespace orv::zpk
