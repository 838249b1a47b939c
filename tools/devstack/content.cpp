/*
 * Turns folders into published content and back into records the World can hold. PackVersion
 * writes the chunk files with their two JSON documents, and LoadPackedVersion reads those
 * documents to build a VersionRecord. EnsureDemoContent packs both demo versions in a private
 * folder and renames it into place, with a "ready" file as the sign of a complete cache entry.
 */
#include "content.h"

#include <cstdio>

#include "base/digest.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "demo_content.h"
#include "packer/manifest.h"
#include "packer/pack.h"
#include "secrets.h"

namespace orv::devstack {
namespace {

// Bump when the demo trees or their packing change, so caches are rebuilt.
constexpr std::string_view kRecipe = "krelon-demo-content-2";

}  // namespace

Status PackVersion(const PackRequest& r) {
  packer::PackOptions o;
  o.source_dir = r.source_dir;
  o.output_dir = r.output_dir;
  o.chunk_size_kb = r.chunk_size_kb;
  o.header_version = 2;
  o.compress_xz = r.compress;
  o.encrypt_aes = r.encrypt;
  o.version_label = r.version_label;
  o.package_id = r.package_id;
  auto packed = packer::PackDirectory(o);
  if (!packed) return Fail(Errorf("packing {}: {}", r.source_dir, packed.error()));
  return {};
}

Result<VersionRecord> LoadPackedVersion(const std::string& dir, int64_t app_id, std::vector<std::string> tags,
                                        Timestamp created) {
  auto manifest_text = ReadFile(JoinPath(dir, "manifest.json"));
  if (!manifest_text) return Fail(manifest_text.error());
  auto package_text = ReadFile(JoinPath(dir, "package.json"));
  if (!package_text) return Fail(package_text.error());
  auto package = DecodeJsonAs<packer::Package>(*package_text);
  if (!package) return Fail(Errorf("{}: {}", JoinPath(dir, "package.json"), package.error()));
  // The id becomes part of the "app_<app>_<package>" address, where a slash would split the path
  // segment and an underscore is the separator.
  if (package->ID.empty() || package->ID.find_first_of("/_") != std::string::npos) {
    return Fail(Errorf("{}: unusable package id {}", dir, Quote(package->ID)));
  }
  VersionRecord v;
  v.version.AppID = app_id;
  v.version.PackageID = package->ID;
  v.version.Tags = std::move(tags);
  v.version.CreatedDate = created;
  v.version.UpdatedDate = created;
  v.content_dir = dir;
  v.manifest_json = std::move(*manifest_text);
  v.package_json = std::move(*package_text);
  for (const auto& [checksum, chunks] : package->Files) {
    // The content service serves only names in this set. A chunk file listed under several
    // contents is entered once.
    for (const auto& c : chunks) v.chunk_files.insert(c.File);
  }
  return v;
}

Result<std::string> EnsureDemoContent(const std::string& cache_root, const std::string& game_binary) {
  auto game = ReadFile(game_binary);
  if (!game) return Fail(Errorf("demo game program: {}", game.error()));
  // The stamp covers the recipe and the program's bytes, so a rebuilt demo game gets a new folder
  // and the old one is left alone.
  const std::string stamp = Sha256Hex(std::string(kRecipe) + *game).substr(0, 16);
  const std::string final_dir = JoinPath(cache_root, "krelon-" + stamp);
  if (auto ready = Exists(JoinPath(final_dir, "ready")); ready && *ready) return final_dir;

  if (auto s = MkdirAll(cache_root, 0755); !s) return Fail(s.error());
  // The folder sits below the same cache root so that the rename stays within one file system, and
  // its random name keeps parallel builds apart.
  const std::string tmp = JoinPath(cache_root, ".tmp-" + NewToken().substr(0, 12));
  auto build = [&]() -> Status {
    for (int version : {1, 2}) {
      const std::string tree = JoinPath(tmp, fmt::format("tree-{}", version));
      if (auto s = WriteDemoTree(tree, version, game_binary); !s) return s;
      // The same content always gets the same package id.
      const std::string id = Sha1Hex(stamp + DemoVersionLabel(version)).substr(0, 24);
      if (auto s = PackVersion({tree, JoinPath(tmp, fmt::format("pack-{}", version)), DemoVersionLabel(version), id});
          !s) {
        return s;
      }
    }
    // Written last, so an interrupted build never carries the marker.
    return WriteFile(JoinPath(tmp, "ready"), stamp + "\n");
  };
  if (auto s = build(); !s) {
    (void)RemoveAll(tmp);
    return Fail(s.error());
  }
  // A rename cannot replace a folder that has files in it, so failure often means that another
  // build won. The marker check below tells that from a real error.
  if (!Rename(tmp, final_dir)) {
    // Another process finished first; its copy is as good as ours.
    (void)RemoveAll(tmp);
    if (auto ready = Exists(JoinPath(final_dir, "ready")); !ready || !*ready) {
      return Fail(Errorf("demo content: cannot place {}", final_dir));
    }
  }
  return final_dir;
}

}  // namespace orv::devstack
