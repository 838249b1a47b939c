/*
 * Writes text that encoded successfully; an encoding error is returned before anything on disk is
 * touched.
 */
#include "packer/json_file.h"

namespace orv::packer {

Status WriteJSONText(const std::string& path, const Result<std::string>& encoded) {
  if (!encoded) return Fail(encoded.error());
  if (auto s = MkdirAll(DirName(path), 0750); !s) return s;
  return WriteFileAtomic(path, *encoded, 0666);
}

}  // namespace orv::packer
