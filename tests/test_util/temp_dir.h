// A temporary folder that is removed with everything in it when the test ends.
#pragma once

#include <string>

#include "base/fs.h"

namespace orv {

class TempDir {
 public:
  TempDir() {
    if (auto made = CreateTempDir(SystemTempDir(), "orvanta-test-")) path_ = std::move(*made);
  }
  ~TempDir() { (void)RemoveAll(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orv
