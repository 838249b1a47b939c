#include <windows.h>

#include <cctype>

#include "base/fs.h"
#include "base/windows_text.h"
#include "test_util/other_volume.h"
#include "test_util/temp_dir.h"

namespace orv {

// The folder made on the other drive, removed with everything in it.
struct OtherVolume::Holder {
  std::string dir;
  ~Holder() {
    if (!dir.empty()) (void)RemoveAll(dir);
  }
};

// A drive letter says nothing about the file system behind it (Wine maps
// drives to folders of one Unix file system), so each other drive is tried
// with a real rename from the temp folder: only one the system refuses to
// rename onto will do.
OtherVolume::OtherVolume() : holder_(std::make_unique<Holder>()) {
  TempDir here;
  const std::string probe = here.Path() + "/probe";
  const auto drive_of = [](const std::string& path) {
    return path.size() > 1 && path[1] == ':' ? std::tolower(static_cast<unsigned char>(path[0])) : 0;
  };
  std::string tried;
  const DWORD drives = ::GetLogicalDrives();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":/";
    if ((drives & (1U << (letter - 'A'))) == 0 || drive_of(root) == drive_of(here.Path())) continue;
    const UINT type = ::GetDriveTypeW(Utf8ToWide(root).c_str());
    if (type != DRIVE_FIXED && type != DRIVE_RAMDISK && type != DRIVE_REMOVABLE) continue;
    auto dir = CreateTempDir(root, "orvanta-test-");
    if (!dir) {
      tried += " " + root + " (" + dir.error().Message() + ")";
      continue;
    }
    Status renamed = WriteFile(probe, "x");
    if (renamed) renamed = Rename(probe, *dir + "/probe");
    if (!renamed && renamed.error().Is(ErrCrossDevice)) {
      holder_->dir = path_ = *dir;
      return;
    }
    tried += " " + root + (renamed ? " (the same file system)" : " (" + renamed.error().Message() + ")");
    (void)RemoveAll(*dir);
  }
  why_ = "no drive on another file system than the temp folder's;" + (tried.empty() ? " none other" : tried);
}

OtherVolume::~OtherVolume() = default;

}  // namespace orv
