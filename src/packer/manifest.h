// The two records that describe one version of a game branch: the manifest
// (every file with its size and content checksum) and the package (for every
// distinct content, the chunk files that rebuild it, plus their key).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "packer/json_file.h"

namespace orv::packer {

struct ManifestFileEntry {
  std::string Path;  // relative to the install folder, "/"-separated
  int64_t Size{};
  std::string Checksum;  // SHA-1 of the content, 40 lowercase hex characters
  friend bool operator==(const ManifestFileEntry&, const ManifestFileEntry&) = default;
};
constexpr auto Describe(std::type_identity<ManifestFileEntry>) {
  return record("ManifestFileEntry", field("path", &ManifestFileEntry::Path), field("size", &ManifestFileEntry::Size),
                field("checksum", &ManifestFileEntry::Checksum));
}

struct Manifest {
  int64_t Timestamp{};
  std::string Version;
  int64_t Size{};
  std::vector<ManifestFileEntry> Files;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};
constexpr auto Describe(std::type_identity<Manifest>) {
  return record("Manifest", field("timestamp", &Manifest::Timestamp), field("version", &Manifest::Version),
                field("size", &Manifest::Size), field("files", &Manifest::Files));
}

struct PackageFileEntry {
  std::string File;  // chunk file name, no folder part
  int64_t Size{};
  std::string Checksum;  // SHA-1 of the chunk file
  friend bool operator==(const PackageFileEntry&, const PackageFileEntry&) = default;
};
constexpr auto Describe(std::type_identity<PackageFileEntry>) {
  return record("PackageFileEntry", field("file", &PackageFileEntry::File), field("size", &PackageFileEntry::Size),
                field("checksum", &PackageFileEntry::Checksum));
}

// A mutex that records can carry: copying or assigning the record leaves each
// side with its own, unlocked mutex.
class RecordMutex {
 public:
  RecordMutex() = default;
  RecordMutex(const RecordMutex& /*other*/) {}
  RecordMutex& operator=(const RecordMutex& /*other*/) { return *this; }
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  bool try_lock() { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

struct Package {
  std::string ID;
  std::string Hash;
  int64_t Timestamp{};
  std::string Key;  // 64 hex characters; empty without encryption
  std::string Version;
  int64_t Size{};  // all chunk files together, in bytes
  // content checksum -> the chunk files that rebuild that content
  std::map<std::string, std::vector<PackageFileEntry>> Files;

  // Adds chunk files under `key`: their sizes count into Size and each gets an
  // entry unless one with the same file name is there already. The hash is
  // recomputed afterwards. Safe to call from several threads.
  Status AddFiles(const std::string& key, const std::vector<std::string>& paths);

  friend bool operator==(const Package& a, const Package& b) {
    return a.ID == b.ID && a.Hash == b.Hash && a.Timestamp == b.Timestamp && a.Key == b.Key && a.Version == b.Version &&
           a.Size == b.Size && a.Files == b.Files;
  }

 private:
  // SHA-1 over the decoded content keys in ascending order.
  Status updateHash();
  RecordMutex mu_;
};
constexpr auto Describe(std::type_identity<Package>) {
  return record("Package", field("id", &Package::ID), field("hash", &Package::Hash),
                field("timestamp", &Package::Timestamp), field("key", &Package::Key),
                field("version", &Package::Version), field("size", &Package::Size), field("files", &Package::Files));
}

// The SHA-1 digest of a file's content (20 bytes).
Result<std::array<uint8_t, 20>> GenerateSHA1ChecksumFromFile(const std::string& path);

// The four-way comparison of a latest file list against an installed one.
// Added, Modified and Unchanged keep the order of `latest`; Removed has no
// fixed order.
struct ManifestDiff {
  std::vector<ManifestFileEntry> Added;
  std::vector<ManifestFileEntry> Modified;
  std::vector<ManifestFileEntry> Unchanged;
  std::vector<ManifestFileEntry> Removed;
};
ManifestDiff GetManifestDiff(const std::vector<ManifestFileEntry>& latest, const std::vector<ManifestFileEntry>& local);

}  // namespace orv::packer
