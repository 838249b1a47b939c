/*
 * Fills a package record from chunk files on disk, and compares two file lists by path and
 * checksum. An AddFiles call holds the package's lock while it hashes the files, adds their
 * entries under one content key and has updateHash rebuild the package hash. GetManifestDiff
 * shares no state with this and works on its arguments alone.
 */
#include "packer/manifest.h"

#include <algorithm>
#include <unordered_map>

#include "base/digest.h"
#include "base/fs.h"
#include "base/strings.h"

namespace orv::packer {

Status Package::AddFiles(const std::string& key, const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  for (const std::string& path : paths) {
    if (path.empty()) return Fail("cannot add file to package, file path is empty");
    auto info = Stat(path);
    if (!info) return Fail(info.error());
    if (info->is_dir) return Fail("cannot add a directory to a package");
    Size += info->size;
    auto digest = GenerateSHA1ChecksumFromFile(path);
    if (!digest) return Fail(digest.error());
    // Looked up only after the checks and the hashing, so a file that fails does not create the
    // key.
    auto& entries = Files[key];
    const std::string name = BaseName(path);
    const bool known =
        std::any_of(entries.begin(), entries.end(), [&](const PackageFileEntry& e) { return e.File == name; });
    if (!known) entries.push_back(PackageFileEntry{name, info->size, HexEncode(std::span<const uint8_t>(*digest))});
  }
  return updateHash();
}

// Needs mu_ held. Only the content keys enter the hash, as raw bytes rather than hex text, so
// packing the same contents with another chunk size gives the same Hash.
Status Package::updateHash() {
  // std::map keeps the keys in ascending byte order already.
  Hasher sha(Hasher::Algorithm::kSha1);
  for (const auto& [key, entries] : Files) {
    auto bytes = HexDecode(key);
    if (!bytes) return Fail(bytes.error());
    sha.Update(std::span<const uint8_t>(*bytes));
  }
  Hash = sha.FinishHex();
  return {};
}

Result<std::array<uint8_t, 20>> GenerateSHA1ChecksumFromFile(const std::string& path) {
  auto hex = Sha1FileHex(path);
  if (!hex) return Fail(hex.error());
  auto bytes = HexDecode(*hex);
  if (!bytes || bytes->size() != 20) return Fail("sha1: unexpected digest length");
  std::array<uint8_t, 20> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

ManifestDiff GetManifestDiff(const std::vector<ManifestFileEntry>& latest,
                             const std::vector<ManifestFileEntry>& local) {
  std::unordered_map<std::string, const ManifestFileEntry*> index;
  index.reserve(local.size());
  for (const auto& e : local) index[e.Path] = &e;

  ManifestDiff diff;
  for (const auto& e : latest) {
    auto it = index.find(e.Path);
    if (it == index.end()) {
      diff.Added.push_back(e);
      continue;
    }
    if (it->second->Checksum == e.Checksum) {
      diff.Unchanged.push_back(e);
    } else {
      diff.Modified.push_back(e);
    }
    // Matched entries leave the index, so what remains at the end was not in `latest`. A path
    // listed twice in `latest` therefore counts as Added the second time.
    index.erase(it);
  }
  diff.Removed.reserve(index.size());
  for (const auto& [path, e] : index) diff.Removed.push_back(*e);
  return diff;
}

}  // namespace orv::packer
