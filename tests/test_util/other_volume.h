// A fresh folder on another file system than the system's temp folder, for
// the life of a test: a rename between the two cannot work there, so files
// have to be copied (other_volume_posix.cpp, other_volume_windows.cpp).
// Where the system offers none, Found() is false and Why() says why, so the
// test can skip what needs it.
#pragma once

#include <memory>
#include <string>

namespace orv {

class OtherVolume {
 public:
  OtherVolume();
  ~OtherVolume();
  OtherVolume(const OtherVolume&) = delete;
  OtherVolume& operator=(const OtherVolume&) = delete;

  [[nodiscard]] bool Found() const { return !path_.empty(); }
  [[nodiscard]] const std::string& Why() const { return why_; }
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  struct Holder;
  std::unique_ptr<Holder> holder_;  // whatever keeps the folder there
  std::string path_;
  std::string why_;
};

}  // namespace orv
