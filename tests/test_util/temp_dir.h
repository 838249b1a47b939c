// A temporary folder that is removed with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <string>

#include "base/fs.h"

namespace orv {

class TempDir {
 public:
  TempDir() {
    std::string templ = SystemTempDir() + "/orvanta-test-XXXXXX";
    if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~TempDir() { (void)RemoveAll(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orv
