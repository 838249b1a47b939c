/*
 * Sorts the contents of an install folder against the manifest, removes them, or brings the whole
 * folder to another place. Removal takes two calls: PlanUninstall only reads the disk, and
 * RemoveInstall acts on the plan it returned, so a caller can look at the unlisted files in
 * between. MoveInstallFolder stands alone: it tries a rename, and only when that would cross file
 * systems does it walk the source, copy folders and then files, and hash the listed files at the
 * target. Both jobs share Walk, whose relative "/"-separated paths are joined to either root.
 */
#include "services/game_library/install_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/digest.h"
#include "base/fs.h"
#include "base/log.h"

namespace orv::library {

namespace {

// 16 * 1048576 = 16777216 bytes: how much must be copied before a report is sent from within a
// file.
constexpr int64_t kProgressBytes = 16 << 20;

struct Tree {
  std::vector<std::string> files;  // everything that is not a folder: regular files, links, others
  std::vector<std::string> dirs;   // parents before children
};

// An empty parent is the root itself, so its entries get "a" and not "/a"; the comparisons with
// kLauncherFolder and the manifest paths rely on that form.
std::string Rel(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

// Walks without following links; `skip_launcher` leaves the launcher's own
// folder out.
Status Walk(const std::string& root, const std::string& rel, bool skip_launcher, Tree& out) {
  auto entries = ReadDir(rel.empty() ? root : JoinPath(root, rel));
  if (!entries) return Fail(entries.error());
  for (const DirEntry& e : *entries) {
    const std::string child = Rel(rel, e.name);
    // The whole relative path is compared, so only the folder at the top is left out; one of the
    // same name deeper down, as in "mods/orvanta", is walked.
    if (skip_launcher && child == kLauncherFolder) continue;
    auto st = Lstat(JoinPath(root, child));
    if (!st) return Fail(st.error());
    if (st->is_dir) {
      // Added before the descent, which is what puts parents ahead of their children in `dirs`.
      out.dirs.push_back(child);
      if (auto s = Walk(root, child, skip_launcher, out); !s) return s;
    } else {
      out.files.push_back(child);
    }
  }
  return {};
}

// The added slash keeps siblings apart: "/games/ab" is not inside "/games/a". A folder counts as
// inside itself.
bool IsInside(const std::string& folder, const std::string& path) {
  return path == folder || path.starts_with(folder + "/");
}

// Removes what the copy created at `to`, keeping a folder that was there (empty) before.
void Undo(const std::string& to, bool existed) {
  if (!existed) {
    (void)RemoveAll(to);
    return;
  }
  for (const DirEntry& e : ReadDir(to).value_or(std::vector<DirEntry>{})) (void)RemoveAll(JoinPath(to, e.name));
}

bool IsLink(const FileInfo& info) {
#ifdef S_IFLNK
  return S_ISLNK(info.mode);
#else
  // The Windows file layer reports links as what they point to.
  (void)info;
  return false;
#endif
}

// `info` has to come from Lstat, as a link would otherwise look like its target and be copied as a
// file. A link is made anew with the same target text, so a relative one then resolves from the
// new place.
Status CopyOne(const std::string& src, const std::string& dst, const FileInfo& info,
               const std::function<void(int64_t)>& on_bytes, std::stop_token stop) {
  if (IsLink(info)) {
    auto target = ReadLink(src);
    if (!target) return Fail(target.error());
    return MakeSymlink(*target, dst);
  }
  if (!info.is_regular) return {};  // sockets, pipes: nothing to carry over
  // The copy replaces the only other copy soon: it has to be on disk first.
  auto s = CopyFile(src, dst,
                    {.mode = info.mode & 07777, .exclusive = true, .sync = true, .on_bytes = on_bytes, .stop = stop});
  // A stop in the middle of a file gets the same error as one noticed between two files, so
  // callers have a single kind to test for.
  if (!s && s.error().Is(ErrCopyStopped)) return Fail(ErrMoveCancelled);
  return s;
}

}  // namespace

Result<UninstallPlan> PlanUninstall(const std::string& install_dir, const packer::Manifest& manifest) {
  Tree tree;
  if (auto s = Walk(install_dir, "", true, tree); !s) return Fail(s.error());
  std::set<std::string> listed;
  for (const auto& f : manifest.Files) {
    // Cleaned so that the text matches what Walk builds; the set also folds repeated entries into
    // one.
    if (IsLocalPath(f.Path)) listed.insert(CleanPath(f.Path));
  }
  UninstallPlan plan;
  for (const std::string& f : tree.files) (listed.contains(f) ? plan.listed : plan.unlisted).push_back(f);
  // Listed files inside the launcher's folder go with the folder, but still count.
  for (const std::string& f : listed) {
    // Walk left this folder out, so nothing is added twice. Lstat makes a link count as present
    // even when its target is gone.
    if (IsInside(std::string(kLauncherFolder), f) && Lstat(JoinPath(install_dir, f))) plan.listed.push_back(f);
  }
  return plan;
}

Status RemoveInstall(const std::string& install_dir, const UninstallPlan& plan, bool remove_unlisted) {
  Status first;
  // `first` converts to true as long as it holds no error, so later failures do not replace it. A
  // file that is already gone is no failure, since the plan may be older than the disk.
  auto note = [&first](const Status& s) {
    if (!s && !s.error().Is(ErrNotExist) && first) first = s;
  };
  // Only folders this removal empties go, never folders that were empty
  // before (an install folder may be a folder the player uses for more);
  // with the player's files, every folder does.
  std::set<std::string> dirs;
  const auto remove = [&](const std::string& f) {
    note(Remove(JoinPath(install_dir, f)));
    // Collects every folder above the file: "a/b/c.txt" adds "a/b" and then "a", and stops at ".",
    // the install folder itself.
    for (std::string d = DirName(f); d != "." && d != "/" && !d.empty(); d = DirName(d)) dirs.insert(d);
  };
  for (const std::string& f : plan.listed) remove(f);
  if (remove_unlisted) {
    for (const std::string& f : plan.unlisted) remove(f);
    // A second walk, after the files are gone, finds the folders that held no files and so appear
    // in no planned path.
    Tree tree;
    (void)Walk(install_dir, "", true, tree);
    dirs.insert(tree.dirs.begin(), tree.dirs.end());
  }
  note(RemoveAll(JoinPath(install_dir, kLauncherFolder)));
  // Children before parents; a folder that still holds something stays.
  std::vector<std::string> order(dirs.begin(), dirs.end());
  // Sorting by the number of slashes puts "a/b/c" (2) before "a/b" (1) before "a" (0). The order
  // within one depth does not matter, as such folders cannot contain each other.
  std::sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  // The result is dropped because failing on a folder that is not empty is the expected way for it
  // to stay.
  for (const std::string& d : order) (void)Remove(JoinPath(install_dir, d));
  (void)Remove(install_dir);
  return first;
}

Result<bool> MoveInstallFolder(const std::string& from_in, const std::string& to_in, const packer::Manifest& manifest,
                               const std::function<void(const MoveProgress&)>& progress, std::stop_token stop) {
  const std::string from = CleanPath(from_in);
  const std::string to = CleanPath(to_in);
  // With `from` "/games/a", this refuses both "/games/a/b" and "/games/a" itself. The next check
  // refuses "/games", which cannot be empty while it holds `from`.
  if (IsInside(from, to)) return Fail(ErrMoveIntoItself);
  if (IsInside(to, from)) return Fail(ErrFolderNotEmpty);
  bool existed = false;
  if (auto st = Stat(to); st) {
    if (!st->is_dir) return Fail(ErrFolderNotEmpty);
    auto entries = ReadDir(to);
    if (!entries) return Fail(entries.error());
    if (!entries->empty()) return Fail(ErrFolderNotEmpty);
    existed = true;
  } else if (!st.error().Is(ErrNotExist)) {
    return Fail(st.error());
  } else if (auto s = MkdirAll(DirName(to), 0755); !s) {
    return Fail(s.error());
  }

  // Only a cross-device error leads on to the copy; any other is final. Nothing has been copied
  // yet, so there is nothing to undo.
  if (auto renamed = Rename(from, to)) {
    progress(MoveProgress{.State = "done"});
    return true;
  } else if (!renamed.error().Is(ErrCrossDevice)) {
    return Fail(renamed.error());
  }

  Tree tree;
  // The launcher's own folder is included here, unlike in an uninstall: it has to arrive with the
  // rest.
  if (auto s = Walk(from, "", false, tree); !s) return Fail(s.error());
  MoveProgress p{.State = "copying", .FilesTotal = static_cast<int64_t>(tree.files.size())};
  std::vector<FileInfo> infos;
  // `infos` gets one entry per file in the same order, as the copy loop reads both by the same
  // index. Only regular files add to the byte total, because only they report bytes while copied.
  for (const std::string& f : tree.files) {
    auto st = Lstat(JoinPath(from, f));
    if (!st) return Fail(st.error());
    if (st->is_regular) p.BytesTotal += st->size;
    infos.push_back(*st);
  }
  progress(p);

  // Once something may exist at `to`, every failure has to leave through here, or a partial copy
  // would remain and block the next try as a folder that is not empty.
  auto fail = [&](Error e) -> Result<bool> {
    Undo(to, existed);
    return Fail(std::move(e));
  };
  if (!existed) {
    auto st = Stat(from);
    if (!st) return Fail(st.error());
    if (auto s = MkdirAll(to, st->mode & 07777); !s) return fail(s.error());
  }
  for (const std::string& d : tree.dirs) {
    auto st = Stat(JoinPath(from, d));
    if (!st) return fail(st.error());
    // The owner bits are added so that files can be created inside: a folder of mode 0555 becomes
    // 0755.
    if (auto s = MkdirAll(JoinPath(to, d), (st->mode & 07777) | 0700); !s) return fail(s.error());
  }
  int64_t shown = 0;
  for (size_t i = 0; i < tree.files.size(); ++i) {
    if (stop.stop_requested()) return fail(ErrMoveCancelled);
    const auto on_bytes = [&](int64_t n) {
      // The count runs on across files, so BytesDone is the total for the whole move and not for
      // the current file.
      p.BytesDone += n;
      // Big files show progress within them too.
      if (p.BytesDone - shown >= kProgressBytes) {
        shown = p.BytesDone;
        progress(p);
      }
    };
    auto s = CopyOne(JoinPath(from, tree.files[i]), JoinPath(to, tree.files[i]), infos[i], on_bytes, stop);
    if (!s) return fail(s.error());
    ++p.FilesDone;
    progress(p);
  }

  p.State = "verifying";
  // The file counters start over against the manifest's entries, while the byte counters keep
  // their values from the copy.
  p.FilesDone = 0;
  p.FilesTotal = static_cast<int64_t>(manifest.Files.size());
  progress(p);
  for (const auto& f : manifest.Files) {
    if (stop.stop_requested()) return fail(ErrMoveCancelled);
    if (!IsLocalPath(f.Path)) continue;
    const std::string path = JoinPath(to, f.Path);
    // The hash is taken from the file at the new place. A listed file that cannot be read there
    // fails the move just as a wrong sum does.
    auto sum = Sha1FileHex(path);
    if (!sum) return fail(Errorf("{}: {}: {}", ErrCopyDiffers, f.Path, sum.error()));
    if (*sum != f.Checksum) return fail(Errorf("{}: {}", ErrCopyDiffers, f.Path));
    ++p.FilesDone;
    progress(p);
  }
  p.State = "done";
  progress(p);
  return false;
}

}  // namespace orv::library
