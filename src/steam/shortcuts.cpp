#include "steam/shortcuts.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/digest.h"
#include "base/fs.h"
#include "base/log.h"

namespace orv::steam {

namespace {

// Set in each generated id, so ids start at 0x80000000: a checksum of 0x12345678 becomes
// 0x92345678.
constexpr uint32_t kHighBit = 0x80000000U;

// The match is exact and case-sensitive, and only string fields count. The search in SetGame logs
// the fields it passes; the clean-up passes do not.
bool HasAppName(const vdf::Record& entry, const std::string& name, bool log) {
  for (const vdf::Record& field : entry.Object) {
    if (field.Type != vdf::kTypeString) continue;
    if (log) Logf("findAppName({}) {}: {}\n", name, field.Key, field.String);
    if (field.Key == "AppName" && field.String == name) return true;
  }
  return false;
}

// The decimal key after the last kept entry, as the Steam client numbers
// them; when an earlier removal left a gap so that this key is taken, the
// next free number, since two entries under one key would lose one of them.
std::string NextEntryKey(const std::vector<vdf::Record>& entries) {
  // With keys 0, 1 and 3 the size is 3, "3" is taken, and the result is "4". An empty list gives
  // "0".
  for (size_t n = entries.size();; ++n) {
    std::string key = std::to_string(n);
    if (std::none_of(entries.begin(), entries.end(), [&](const vdf::Record& e) { return e.Key == key; })) return key;
  }
}

}  // namespace

// A check that fails with an error counts as absent, so both must be confirmed present.
bool IsValidSteamDirPath(const std::string& dir) {
  auto client = Exists(JoinPath(dir, kSteamClientFile));
  auto userdata = Exists(JoinPath(dir, "userdata"));
  return client && *client && userdata && *userdata;
}

// Only the executable is quoted, and nothing separates the last two parts: /opt/a/run with the
// name Foo hashes "/opt/a/run"runFoo. A change to either input gives a new id, and with it new
// image names.
uint32_t generateSteamID(const std::string& exe, const std::string& name) {
  const std::string text = "\"" + exe + "\"" + BaseName(exe) + name;
  return Crc32(text) | kHighBit;
}

Result<int64_t> copyFile(const std::string& src, const std::string& dst) {
  auto info = Stat(src);
  if (!info) return Fail(info.error());
  if (!info->is_regular) return Fail(fmt::format("{} is not a regular file", src));
  auto data = ReadFile(src);
  if (!data) return Fail(data.error());
  if (auto s = MkdirAll(DirName(dst), 0755); !s) return Fail(s.error());
  if (auto s = WriteFile(dst, *data, 0666); !s) return Fail(s.error());
  return static_cast<int64_t>(data->size());
}

std::vector<vdf::Record> BuildShortcutEntry(const std::string& name, const std::string& exe,
                                            const SteamGameOptions& options) {
  using vdf::Record;
  // Without a start folder the game starts beside its executable: /opt/a/run gives /opt/a.
  const std::string start_dir = options.StartDir.empty() ? DirName(exe) : options.StartDir;
  return {
      Record::NewInt("AllowDesktopConfig", 1),
      Record::NewInt("AllowOverlay", 1),
      Record::NewString("AppName", name),
      Record::NewInt("Devkit", 0),
      Record::NewString("DevkitGameID", ""),
      Record::NewInt("DevkitOverrideAppID", 0),
      Record::NewString("Exe", exe),
      Record::NewString("FlatpakAppID", ""),
      Record::NewInt("IsHidden", 0),
      Record::NewInt("LastPlayTime", 0),
      Record::NewString("LaunchOptions", options.LaunchOptions),
      Record::NewInt("OpenVR", 0),
      Record::NewString("ShortcutPath", ""),
      Record::NewString("StartDir", start_dir),
      Record::NewInt("appid", generateSteamID(exe, name)),
      Record::NewString("icon", options.IconPath),
      Record::NewString("sortas", options.SortAs),
      Record::NewObject("tags"),
  };
}

// Returns the index of the first match in root.Object, valid only until that list is changed.
std::optional<size_t> findAppByName(const vdf::Record& root, const std::string& name) {
  for (size_t i = 0; i < root.Object.size(); ++i) {
    const vdf::Record& entry = root.Object[i];
    if (entry.Type == vdf::kTypeObject && HasAppName(entry, name, true)) return i;
  }
  return std::nullopt;
}

SteamShortcuts::SteamShortcuts(std::string path_to_steam_dir, Clock& clock)
    : pathToSteamDir_(std::move(path_to_steam_dir)), clock_(clock) {}

std::vector<std::string> SteamShortcuts::getAllSteamUserShortcutPaths() const {
  std::vector<std::string> out;
  const std::string userdata = JoinPath(pathToSteamDir_, "userdata");
  auto users = ReadDir(userdata);
  if (!users) return out;
  for (const DirEntry& user : *users) {
    if (!user.is_dir) continue;
    const std::string config = JoinPath(JoinPath(userdata, user.name), "config");
    // Only the config folder must exist. The file itself may be missing, which load turns into an
    // empty list.
    if (auto there = Exists(config); there && *there) out.push_back(JoinPath(config, "shortcuts.vdf"));
  }
  return out;
}

void SteamShortcuts::backup() const {
  // Taken once, so the backups of one run share a stamp across users.
  const std::string stamp = clock_.Now().FormatCompact();
  for (const std::string& path : getAllSteamUserShortcutPaths()) {
    // A user without a shortcuts file has nothing to back up.
    (void)copyFile(path, JoinPath(DirName(path), fmt::format("backup_{}_{}", stamp, BaseName(path))));
  }
}

std::vector<steamShortcut> SteamShortcuts::load() const {
  std::vector<steamShortcut> out;
  for (const std::string& path : getAllSteamUserShortcutPaths()) {
    auto info = Stat(path);
    if (!info) {
      // Only a file known to be missing starts out empty. After another error it may still hold
      // entries, which an empty root would overwrite.
      if (info.error().Is(ErrNotExist)) out.push_back({path, vdf::Record::NewObject("shortcuts")});
      continue;
    }
    auto root = vdf::ReadFile(path);
    if (!root) {
      Logf("[SteamShortcuts] leaving {} alone: {}\n", path, root.error().Message());
      continue;
    }
    // A root that is no object would lose every entry when written back.
    if (root->Type != vdf::kTypeObject) {
      Logf("[SteamShortcuts] leaving {} alone: its root is not an object\n", path);
      continue;
    }
    out.push_back({path, std::move(*root)});
  }
  return out;
}

void SteamShortcuts::SetGame(const std::string& name, const std::string& exe, const SteamGameOptions& options) {
  // Held from backup to the last write, so that two calls on this object cannot each load the old
  // list and lose the other's change.
  MutexLock lock(mu_);
  backup();
  const std::vector<vdf::Record> fields = BuildShortcutEntry(name, exe, options);
  const uint32_t id = generateSteamID(exe, name);

  std::vector<steamShortcut> shortcuts = load();
  for (steamShortcut& sc : shortcuts) {
    std::vector<vdf::Record>& entries = sc.MasterRecord.Object;
    // From here on each element is an entry, which the indexes and the key numbering below count
    // on.
    std::erase_if(entries, [](const vdf::Record& r) { return r.Type != vdf::kTypeObject; });
    for (size_t i = 0; i < entries.size(); ++i) {
      Logf("sc.MR.Obj: {} {} {}\n", i, entries[i].Key, entries[i].Type);
      for (size_t j = 0; j < entries[i].Object.size(); ++j) {
        Logf("sc.MR.Obj[i].Obj: {} {} {}\n", j, entries[i].Object[j].Key, entries[i].Object[j].Type);
      }
    }

    size_t kept = 0;
    if (auto found = findAppByName(sc.MasterRecord, name)) {
      kept = *found;
      // The entry keeps its key and position, but its fields are replaced as a whole, not merged.
      entries[kept].Object = fields;
    } else {
      entries.push_back(vdf::Record::NewObject(NextEntryKey(entries), fields));
      kept = entries.size() - 1;
    }
    // Drops later duplicates; there are none before the first match. Going backwards, an erase
    // shifts only elements already checked: with 5 entries and kept at 1, it visits 4, 3 and 2.
    for (size_t i = entries.size(); i-- > kept + 1;) {
      if (HasAppName(entries[i], name, false)) entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
    }

    const std::string grid = JoinPath(DirName(sc.FilePath), "grid");
    const std::pair<const std::string*, std::string> images[] = {
        {&options.HeroImagePath, fmt::format("{}_hero.png", id)},
        {&options.LogoImagePath, fmt::format("{}_logo.png", id)},
        {&options.PortraitImagePath, fmt::format("{}p.png", id)},
        {&options.WideImagePath, fmt::format("{}.png", id)},
    };
    for (const auto& [src, file] : images) {
      // An empty path leaves an image already in place. A failed copy does not stop the entry from
      // being written.
      if (!src->empty()) (void)copyFile(*src, JoinPath(grid, file));
    }
  }

  for (const steamShortcut& sc : shortcuts) {
    // A failure for one user is only logged, so the others still get their file.
    if (auto s = vdf::WriteFile(sc.FilePath, &sc.MasterRecord); !s) {
      Logf("[SteamShortcuts] writing {}: {}\n", sc.FilePath, s.error().Message());
    }
  }
}

int SteamShortcuts::RemoveGame(const std::string& name) {
  MutexLock lock(mu_);
  backup();
  int removed = 0;
  for (steamShortcut& sc : load()) {
    std::vector<vdf::Record>& entries = sc.MasterRecord.Object;
    const std::string grid = JoinPath(DirName(sc.FilePath), "grid");
    const size_t before = entries.size();
    // The predicate also deletes the images, using the id stored in the entry, since the
    // executable needed to compute it is not passed in.
    std::erase_if(entries, [&](const vdf::Record& e) {
      if (e.Type != vdf::kTypeObject || !HasAppName(e, name, false)) return false;
      for (const vdf::Record& field : e.Object) {
        if (field.Type != vdf::kTypeInt || field.Key != "appid") continue;
        for (const char* pattern : {"{}_hero.png", "{}_logo.png", "{}p.png", "{}.png"}) {
          (void)Remove(JoinPath(grid, fmt::format(fmt::runtime(pattern), field.Int)));
        }
      }
      return true;
    });
    // Skips files without the game, which also avoids creating one for a user who had none.
    if (entries.size() == before) continue;
    // Counts entries, not users: one user with two duplicates adds 2.
    removed += static_cast<int>(before - entries.size());
    if (auto s = vdf::WriteFile(sc.FilePath, &sc.MasterRecord); !s) {
      Logf("[SteamShortcuts] writing {}: {}\n", sc.FilePath, s.error().Message());
    }
  }
  return removed;
}

}  // namespace orv::steam
