// The publisher's side of the content format: turns a folder into chunk files,
// "manifest.json" and "package.json".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "packer/manifest.h"

namespace orv::packer {

struct PackOptions {
  std::string source_dir;
  std::string output_dir;
  int chunk_size_kb = 1000;  // units of 1000 bytes, 1 to 65535
  int header_version = 2;    // 1 or 2
  bool compress_xz = true;
  bool encrypt_aes = true;  // a random 256-bit key per package, a random IV per chunk
  std::string version_label;
  std::string package_id;  // empty: a random id
  int threads = 0;         // 0: one per logical processor
  // Bytes of source content done so far; called from the packing threads, one
  // call at a time.
  std::function<void(int64_t done_bytes, int64_t total_bytes)> progress;
};

struct PackResult {
  Manifest manifest;
  Package package;  // package.Key holds the hex key when encrypted
};

// Packs every regular file below source_dir. Identical contents are stored
// once; empty files get a manifest entry and no chunks. Chunk files are named
// "<content checksum>_<index>.zpk". package.json is written with the key, as a
// publishing server needs it to hand it out. Symbolic links and other special
// files are refused, as is an output folder inside the source folder.
Result<PackResult> PackDirectory(const PackOptions& options);

}  // namespace orv::packer
