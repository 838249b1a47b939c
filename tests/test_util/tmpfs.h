// A small tmpfs mounted on a fresh folder for the life of a test: a real
// file system that fills up. Mounting needs root; where the system refuses
// it, Mounted() is false and Why() says why, so the test can skip.
#pragma once

#include <fmt/format.h>
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/fs.h"
#include "test_util/temp_dir.h"

namespace orv {

class TmpfsMount {
 public:
  explicit TmpfsMount(int64_t bytes) : path_(dir_.Path() + "/mnt") {
    if (auto s = MkdirAll(path_, 0755); !s) {
      why_ = s.error().Message();
      return;
    }
#ifdef _WIN32
    (void)bytes;
    why_ = "a Windows process cannot mount a small file system to fill up";
    return;
#else
    const std::string data = fmt::format("size={}", bytes);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, data.c_str()) != 0) {
      why_ = fmt::format("mounting a tmpfs is not permitted here: {}", std::strerror(errno));
      return;
    }
    mounted_ = true;
#endif
  }
  // Unmounted on every path; a detached unmount cannot fail on busy files.
  ~TmpfsMount() {
#ifndef _WIN32
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
#endif
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  [[nodiscard]] bool Mounted() const { return mounted_; }
  [[nodiscard]] const std::string& Why() const { return why_; }
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace orv
