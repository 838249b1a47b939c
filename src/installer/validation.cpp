// What a run has to fetch: the local and latest manifests, the chunk files an
// earlier run left, and the installed files hashed against the latest manifest.
#include <fcntl.h>
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <unordered_map>

#include "base/digest.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/sync.h"
#include "installer/installer.h"
#include "packer/json_file.h"

namespace orv::installer {

// The one place that spells this path. Reading, the readability cache and the removal in
// initManifests all go through it and so agree on the file.
std::string getLocalManifestPath(const std::string& install_dir) {
  return JoinPath(JoinPath(install_dir, "orvanta"), "manifest.json");
}

std::string getDownloadDirectoryPath(const std::string& install_dir) {
  return JoinPath(JoinPath(install_dir, "orvanta"), "downloads");
}

// Callers tell the failures apart by the error: a missing file keeps its ErrNotExist, a read
// failure comes back as it is, and text that does not decode is joined with
// ErrLocalManifestUnreadable.
Result<packer::Manifest> GetLocalManifest(const std::string& install_dir) {
  const std::string path = getLocalManifestPath(install_dir);
  // The existence check comes first so that callers can tell "nothing installed" apart.
  if (auto st = Stat(path); !st) return Fail(st.error());
  auto text = ReadFile(path);
  if (!text) return Fail(text.error());
  auto manifest = DecodeJsonAs<packer::Manifest>(*text);
  if (!manifest) return Fail(Error::Join(ErrLocalManifestUnreadable, manifest.error()));
  return manifest;
}

// Tells whether a manifest exists and decodes. The verdict is remembered per path, so repeated
// calls on an unchanged file cost one Stat instead of a full read and decode.
Result<bool> HasLocalManifest(const std::string& install_dir) {
  // The stamps that identify a file's content. All three must match for the remembered verdict to
  // hold; an unreadable manifest is remembered as well, with `readable` false.
  struct Seen {
    uint64_t inode = 0;
    int64_t size = 0, mtime_ns = 0;
    bool readable = false;
  };
  // These live as long as the process and are shared by all callers, so `seen` is touched only
  // under `mu`.
  static std::mutex mu;
  static std::map<std::string, Seen> seen;
  const std::string path = getLocalManifestPath(install_dir);
  auto st = Stat(path);
  if (!st) return st.error().Is(ErrNotExist) ? Result<bool>(false) : Fail(st.error());
  {
    // The lock ends with this block, so other callers are not held up while the manifest is read.
    // Two threads may then decode the same file at once, and the later result is stored.
    std::lock_guard lock(mu);
    if (auto it = seen.find(path); it != seen.end() && it->second.inode == st->inode && it->second.size == st->size &&
                                   it->second.mtime_ns == st->mtime_ns) {
      return it->second.readable;
    }
  }
  auto manifest = GetLocalManifest(install_dir);
  // Only "decodes" and "does not decode" are verdicts worth keeping. Other errors are returned
  // without being stored, and a file that vanished since the Stat counts as not installed.
  if (!manifest && !manifest.error().Is(ErrLocalManifestUnreadable)) {
    return manifest.error().Is(ErrNotExist) ? Result<bool>(false) : Fail(manifest.error());
  }
  std::lock_guard lock(mu);
  // The stamps come from before the read. If the file was replaced in between, the old stamps are
  // stored, so the next call sees a mismatch and decodes again.
  seen[path] = Seen{st->inode, st->size, st->mtime_ns, manifest.has_value()};
  return manifest.has_value();
}

// Without a usable local manifest the answer is true and the API is not asked at all.
Result<bool> CheckForUpdate(const pubapi::Client& api, const std::string& lease_token, const std::string& app_id,
                            const std::string& branch, const std::string& password, const std::string& install_dir) {
  auto local = GetLocalManifest(install_dir);
  if (!local) {
    // Nothing that can be read is installed: the next run validates and repairs.
    if (local.error().Is(ErrNotExist) || local.error().Is(ErrLocalManifestUnreadable)) return true;
    return Fail(local.error());
  }
  auto latest = api.GetBranchLatestVersionManifest(lease_token, app_id, branch, password);
  if (!latest) return Fail(latest.error());
  // Any difference counts, not only a higher version, so a branch set back to an earlier version
  // is also reported as an update.
  return local->Version != latest->Version;
}

// Loads the local manifest first, then the latest manifest, then the package, keeping copies of
// the last two in the download folder. A failure on the way returns at once and leaves the members
// set so far in place.
Status Installer::initManifests() {
  auto local = GetLocalManifest(directories_.install);
  if (local) {
    hasLocalManifest_ = true;
    localManifest_ = std::move(*local);
  } else if (local.error().Is(ErrLocalManifestUnreadable)) {
    // Treated as nothing known installed: the run hashes every file and
    // repairs what differs. The file goes, so nothing claims an install meanwhile.
    Logf("{}; validating the installed files instead\n", local.error().Message());
    (void)Remove(getLocalManifestPath(directories_.install));
  } else if (!local.error().Is(ErrNotExist)) {
    // A manifest that exists but cannot be read from disk, for example for lack of permission,
    // ends the run instead of passing for a fresh install.
    return Fail(local.error());
  }
  auto latest =
      api_.GetBranchLatestVersionManifest(config_.AppLeaseToken, config_.AppId, config_.Branch, config_.BranchPassword);
  if (!latest) return Fail(latest.error());
  // Written before the move below, which empties `latest`.
  if (auto s = packer::WriteJSONFile(JoinPath(directories_.download, "manifest.json"), *latest); !s) return s;
  latestManifest_ = std::move(*latest);
  if (options_.Log) Logf("Fetching latest package for app {} on branch {}\n", config_.AppId, config_.Branch);
  auto package =
      api_.GetBranchLatestVersionPackage(config_.AppLeaseToken, config_.AppId, config_.Branch, config_.BranchPassword);
  if (!package) return Fail(package.error());
  // The key stays in memory only; the copy on disk goes without it.
  packer::Package without_key = *package;
  without_key.Key.clear();
  if (auto s = packer::WriteJSONFile(JoinPath(directories_.download, "package.json"), without_key); !s) return s;
  latestPackage_ = std::move(*package);
  return {};
}

// Finds the chunk files that can be reused: those whose size and SHA-1 match a package entry of
// the same name. This thread lists the folder and hands names to the workers, which hash them. The
// order of the result depends on which worker finishes first, and a raised `stop` gives a partial
// list.
Result<std::vector<CachedFile>> validateDownloadedFiles(const std::string& dir, const packer::Package& package,
                                                        int threads, bool delete_invalid, const ProgressFn& progress,
                                                        const std::atomic<bool>* stop) {
  auto entries = ReadDir(dir);
  if (!entries) {
    Logf("Failed to read downloaded files: {}\n", entries.error().Message());
    return Fail(entries.error());
  }
  if (entries->empty()) {
    Logf("Downloaded file {} is empty\n", dir);
    return std::vector<CachedFile>{};
  }
  // One pass over the package instead of one per file.
  std::unordered_map<std::string, std::vector<const packer::PackageFileEntry*>> by_name;
  for (const auto& [key, list] : package.Files) {
    // One name may stand in several entries, so each name keeps a list. The pointers lead into
    // `package`, which outlives the workers because they are joined before the return.
    for (const auto& e : list) by_name[e.File].push_back(&e);
  }

  std::mutex mu;
  std::vector<CachedFile> result;
  int64_t processed = 0;
  // Atomic because this thread adds to it without `mu` while workers read it. It grows as files
  // are found, so a report of 40 of 100 may be followed by 40 of 400 once a file of 300 is added.
  std::atomic<int64_t> total{0};
  Channel<std::string> handoff;
  // Called with `mu` held, so the callback never runs twice at once, but a slow one holds up every
  // worker that has progress to add.
  auto report = [&](int64_t p, int64_t t) {
    if (progress) progress(p, t);
  };

  auto check = [&](const std::string& name) {
    const std::string path = JoinPath(dir, name);
    bool valid = false;
    if (auto it = by_name.find(name); it != by_name.end()) {
      for (const packer::PackageFileEntry* entry : it->second) {
        auto st = Stat(path);
        if (!st) {
          Logf("Failed to stat file {}: {}\n", path, st.error().Message());
          continue;
        }
        // The cheap test comes first: a partial file of 10 bytes is not hashed against an entry of
        // 4096.
        if (st->size != entry->Size) continue;
        auto digest = Sha1FileHex(path, [&](int64_t n) {
          std::lock_guard lock(mu);
          processed += n;
          report(processed, total.load());
        });
        if (!digest) {
          Logf("Failed to calculate checksum for file {}: {}\n", path, digest.error().Message());
          continue;
        }
        if (*digest == entry->Checksum) {
          std::lock_guard lock(mu);
          // The first matching entry settles it, so a file appears at most once in the result.
          result.push_back(CachedFile{path, *entry});
          valid = true;
          break;
        }
      }
    }
    // This also covers names the package does not know and files that could not be examined or
    // hashed.
    if (!valid && delete_invalid) (void)Remove(path);
  };

  std::vector<std::jthread> workers;
  // At least one worker runs even for zero or negative `threads`; otherwise nobody would receive
  // the names sent below.
  for (int i = 0; i < std::max(threads, 1); ++i) {
    workers.emplace_back([&] {
      while (auto name = handoff.Receive()) check(*name);
    });
  }
  {
    std::lock_guard lock(mu);
    report(0, 0);
  }
  for (const DirEntry& e : *entries) {
    // Looked at only between files: names already handed over are still checked to the end.
    if (stop != nullptr && stop->load()) break;
    // Leaves other files alone, such as the JSON copies initManifests writes to the download
    // folder; they are neither checked nor deleted.
    if (e.is_dir || !e.name.ends_with(".zpk")) continue;
    auto st = Stat(JoinPath(dir, e.name));
    if (!st) {
      Logf("Failed to get file info for {}: {}\n", e.name, st.error().Message());
      continue;
    }
    if (st->is_dir) continue;
    // Added before the name is sent, so a worker does not report bytes of a file the total lacks.
    total += st->size;
    handoff.Send(e.name);
  }
  // Closing ends the workers' receive loops. The join must come before the return, as they write
  // to `result` until then.
  handoff.Close();
  for (auto& w : workers) w.join();
  return result;
}

// Sorts manifest entries into valid and invalid by hashing the files under `root`. Entries that
// lead outside it, and those not reached before `stop`, are in neither list.
InstalledCheck validateInstalledFiles(const std::string& root, const std::vector<packer::ManifestFileEntry>& entries,
                                      int threads, const ProgressFn& progress, const std::atomic<bool>* stop) {
  std::mutex mu;
  InstalledCheck out;
  int64_t total = 0;
  // The sizes come from the manifest, so the total is fixed before the first worker starts and
  // needs no atomic, unlike in validateDownloadedFiles.
  for (const auto& e : entries) total += e.Size;
  int64_t processed = 0;
  auto report = [&] {
    if (progress) progress(processed, total);
  };
  Channel<const packer::ManifestFileEntry*> handoff;

  std::vector<std::jthread> workers;
  for (int i = 0; i < std::max(threads, 1); ++i) {
    workers.emplace_back([&] {
      while (auto entry = handoff.Receive()) {
        const std::string path = JoinPath(root, (*entry)->Path);
        auto digest = Sha1FileHex(path, [&](int64_t n) {
          std::lock_guard lock(mu);
          processed += n;
          report();
        });
        // Taken only after hashing: the progress callback above locks the same mutex, so holding
        // it across the hash would deadlock, and the workers would no longer hash side by side.
        std::lock_guard lock(mu);
        if (!digest) {
          Logf("Failed to validate file {}: {}\n", path, digest.error().Message());
          continue;
        }
        (*digest == (*entry)->Checksum ? out.valid : out.invalid).push_back(**entry);
      }
    });
  }
  {
    std::lock_guard lock(mu);
    report();
  }
  for (const auto& e : entries) {
    if (stop != nullptr && stop->load()) break;
    // A path from outside that leaves the folder is neither read nor fetched.
    if (!IsLocalPath(e.Path)) {
      Logf("Skipping manifest entry outside the install folder: {}\n", e.Path);
      continue;
    }
    const std::string path = JoinPath(root, e.Path);
    auto exists = Exists(path);
    // A missing file needs no hash. Its size counts as processed at once: with entries of 100 and
    // 300 and the larger one missing, this reports 300 of 400. If the existence check itself
    // fails, the entry goes to a worker.
    if (exists && !*exists) {
      std::lock_guard lock(mu);
      out.invalid.push_back(e);
      processed += e.Size;
      report();
      continue;
    }
    // The pointer leads into the caller's vector, which must stay unchanged until the workers are
    // joined.
    handoff.Send(&e);
  }
  handoff.Close();
  for (auto& w : workers) w.join();
  return out;
}

// The result tells whether the path was accepted, not whether the file is gone: a failed removal
// is logged and still returns true.
bool Installer::removeInsideInstall(const std::string& manifest_path) {
  if (!IsLocalPath(manifest_path)) {
    Logf("Skipping removal outside the install folder: {}\n", manifest_path);
    return false;
  }
  const std::string path = JoinPath(directories_.install, manifest_path);
  if (options_.Log) Logf("Removing removed file {}\n", path);
  if (auto s = Remove(path); !s) Logf("Failed to remove file {}: {}\n", path, s.error().Message());
  return true;
}

// Returns the entries the run has to fetch. The comparison with the local manifest serves only
// removals and log lines; what to fetch comes from hashing against the latest manifest, with or
// without a local one. With neither a local manifest nor files in the latest, the list is empty.
Result<std::vector<packer::ManifestFileEntry>> Installer::generateManifestDelta(const ProgressFn& progress) {
  InstalledCheck check;
  if (hasLocalManifest_) {
    if (options_.Log) Logf("Comparing manifest versions..\n");
    // The latest list goes first and the installed one second; swapped, added and removed files
    // would change places and the loop below would delete the new ones.
    const packer::ManifestDiff diff = packer::GetManifestDiff(latestManifest_.Files, localManifest_.Files);
    if (options_.Log) {
      Logf("New version adds {} files\n", diff.Added.size());
      Logf("New version modifies {} files\n", diff.Modified.size());
      Logf("New version removes {} files\n", diff.Removed.size());
    }
    for (const auto& removed : diff.Removed) removeInsideInstall(removed.Path);
    check =
        validateInstalledFiles(directories_.install, latestManifest_.Files, options_.MaxThreads, progress, &stop_flag_);
    if (options_.Log && !check.invalid.empty()) {
      Logf("Failed to validate {} files from existing manifest\n", check.invalid.size());
      for (const auto& e : check.invalid) Logf("Failed to validate file from existing manifest: {}\n", e.Path);
    }
  } else if (!latestManifest_.Files.empty()) {
    if (options_.Log) {
      Logf("No local manifest, version {} is available containing {} files\n", latestManifest_.Version,
           latestManifest_.Files.size());
    }
    check =
        validateInstalledFiles(directories_.install, latestManifest_.Files, options_.MaxThreads, progress, &stop_flag_);
  }
  // The explicit move is needed because a member of a local is not moved on return by itself.
  return std::move(check.invalid);
}

// Leaves an empty file at `path`, creating its parent folders where needed.
Status tapAndTruncateFile(const std::string& path) {
  const std::string dir = DirName(path);
  if (auto s = MkdirAll(dir, 0750); !s) {
    Logf("Failed to create directory {}: {}\n", dir, s.error().Message());
    return s;
  }
  // An existing file is cut to zero length in place and so keeps its permissions. A failed check
  // falls through to the open below.
  if (auto exists = Exists(path); exists && *exists) {
    return Truncate(path, 0);
  }
  // O_TRUNC also covers a file that appeared since the check; the umask narrows the mode.
  auto fd = OpenFile(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!fd) {
    Logf("Failed to create file {}: {}\n", path, fd.error().Message());
    return Fail(fd.error());
  }
  return fd->Close();
}

// The digests are compared as text, so `expected` must be in the same hex form, letter case
// included, that Sha1FileHex gives.
Status validateFileChecksum(const std::string& path, const std::string& expected) {
  auto digest = Sha1FileHex(path);
  if (!digest) {
    Logf("Error calculating SHA1 checksum: {}\n", digest.error().Message());
    return Fail(digest.error());
  }
  if (*digest != expected) {
    const std::string text = fmt::format("checksum mismatch for {}: expected {}, got {}", path, expected, *digest);
    Logf("{}", text);
    return Fail(text);
  }
  return {};
}

}  // namespace orv::installer
