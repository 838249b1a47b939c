// Whole trees packed in every format and unpacked in random chunk order by
// several workers come back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "base/digest.h"
#include "base/fs.h"
#include "base/strings.h"
#include "fixture.h"
#include "packer/unpacker.h"
#include "zpk/header.h"

namespace orv::packer {
namespace {

using testing::Packed;
using testing::PackFiles;
using testing::RandomText;

// Takes the low byte of one draw per character, so zero bytes and bytes above 127 turn up as well.
std::string RandomBinary(size_t n, std::mt19937& rng) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Chunks are 1000 bytes in these trees.
std::vector<std::pair<std::string, std::string>> RandomTree(uint32_t seed) {
  std::mt19937 rng(seed);
  const std::string dup = RandomText(1234, rng);
  // The sizes sit on the chunk borders: 3000 bytes fill exactly 3 chunks, 3001 need a fourth, and
  // the big file has 40000 + 30123 = 70123 bytes, so 71 chunks. The same 1234 bytes under three
  // paths must end up as one content in the package.
  std::vector<std::pair<std::string, std::string>> files = {
      {"empty.txt", ""},
      {"nested/a/b/c/empty-too.txt", ""},
      {"nested/a/b/c/deep.bin", RandomBinary(777, rng)},
      {"exact-3-chunks.bin", RandomBinary(3000, rng)},
      {"nested/exact-3-chunks-plus-1.txt", RandomText(3001, rng)},
      {"one-byte", "x"},
      {"big/larger-than-64-chunks.dat", RandomText(40000, rng) + RandomBinary(30123, rng)},
      {"dup/one.txt", dup},
      {"dup/two.txt", dup},
      {"dup-elsewhere.txt", dup},
  };
  // Gives 3 to 6 more files of 1 to 5000 bytes, none of them empty.
  const int extra = 3 + static_cast<int>(rng() % 4);
  for (int i = 0; i < extra; ++i) {
    const size_t n = 1 + rng() % 5000;
    // The running number i keeps the paths unique even when two files land in the same folder.
    files.emplace_back(fmt::format("r{}/f{}.bin", rng() % 3, i), rng() % 2 ? RandomText(n, rng) : RandomBinary(n, rng));
  }
  return files;
}

// Checks a package from the outside in: the JSON files against the result, the manifest against
// the source files, then every chunk file against its package entry and its own header. A failed
// ASSERT ends only this function, not the test that called it.
void CheckPackage(const Packed& p, const std::vector<std::pair<std::string, std::string>>& files,
                  const PackOptions& o) {
  const Manifest& m = p.result.manifest;
  const Package& pkg = p.result.package;
  // The files on disk say what the result says.
  EXPECT_EQ(*ReadJSONFile<Manifest>(p.chunks + "/manifest.json"), m);
  EXPECT_EQ(*ReadJSONFile<Package>(p.chunks + "/package.json"), pkg);
  EXPECT_EQ(m.Version, o.version_label);
  EXPECT_EQ(pkg.Version, o.version_label);

  ASSERT_EQ(m.Files.size(), files.size());
  // A set, so the three files with the same text count as one content.
  std::set<std::string> contents;
  for (const auto& [rel, data] : files) {
    auto it = std::find_if(m.Files.begin(), m.Files.end(), [&](const ManifestFileEntry& e) { return e.Path == rel; });
    ASSERT_NE(it, m.Files.end()) << rel;
    EXPECT_EQ(it->Size, static_cast<int64_t>(data.size())) << rel;
    EXPECT_EQ(it->Checksum, Sha1Hex(data)) << rel;
    if (!data.empty()) contents.insert(it->Checksum);
  }
  // Each non-empty content once; empty ones have no chunks.
  ASSERT_EQ(pkg.Files.size(), contents.size());
  if (o.encrypt_aes) {
    EXPECT_EQ(pkg.Key.size(), 64U);
  } else {
    EXPECT_TRUE(pkg.Key.empty());
  }

  // Both sets span the whole package: neither a chunk name nor an IV may repeat, even between
  // different contents.
  std::set<std::string> names;
  std::set<std::string> ivs;
  int64_t total = 0;
  for (const auto& [key, entries] : pkg.Files) {
    // Package entries are keyed by the SHA-1 of the whole content, so the data is found by hashing
    // the sources again. With duplicates the first match serves as well as the others.
    const auto& data =
        std::find_if(files.begin(), files.end(), [&](const auto& f) { return Sha1Hex(f.second) == key; })->second;
    // Rounds up: 3000 bytes give 3999 / 1000 = 3 chunks, 3001 give 4000 / 1000 = 4.
    ASSERT_EQ(entries.size(), (data.size() + 999) / 1000) << key;
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      EXPECT_TRUE(names.insert(e.File).second) << "duplicate chunk name " << e.File;
      EXPECT_TRUE(EndsWith(e.File, ".zpk"));
      const std::string bytes = *ReadFile(JoinPath(p.chunks, e.File));
      EXPECT_EQ(e.Size, static_cast<int64_t>(bytes.size()));
      EXPECT_EQ(e.Checksum, Sha1Hex(bytes));
      total += e.Size;
      const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
      const std::span<const uint8_t> hb(b, bytes.size());
      EXPECT_EQ(b[0], o.header_version);
      EXPECT_EQ(*zpk::GetCompressionType(hb), o.compress_xz ? zpk::CompressionType::kXZ : zpk::CompressionType::kNone);
      EXPECT_EQ(*zpk::GetEncryptionType(hb), o.encrypt_aes ? zpk::EncryptionType::kAES256 : zpk::EncryptionType::kNone);
      EXPECT_EQ(*zpk::GetIndex(hb), i);
      EXPECT_EQ(*zpk::GetNumberOfChunks(hb), entries.size());
      EXPECT_EQ(*zpk::GetChunkSizeKB(hb), 1);
      EXPECT_EQ(HexEncode(std::string_view(bytes).substr(2, 20)), key);  // the whole file's SHA-1
      if (o.encrypt_aes) {
        // The IV takes the 16 bytes from offset 29. All chunks are encrypted with the package's
        // single key, so each needs an IV of its own.
        EXPECT_TRUE(ivs.insert(bytes.substr(29, 16)).second) << "IV reused";
      }
    }
  }
  // The package size is the sum of the chunk files as stored, headers included, not of the
  // unpacked contents.
  EXPECT_EQ(pkg.Size, total);
}

TEST(RoundTripTest, EveryFormatComesBackByteForByte) {
  uint32_t seed = 20240601;
  for (int version : {1, 2}) {
    for (bool xz : {false, true}) {
      for (bool aes : {false, true}) {
        const std::string label = fmt::format("v{} xz={} aes={} seed={}", version, xz, aes, seed);
        SCOPED_TRACE(label);
        // The label was built before the increment, so it names the seed of this very tree.
        const auto files = RandomTree(seed++);
        Packed p;
        // Starting below zero lets a first report of 0 bytes done pass the check that progress
        // never goes back.
        int64_t last_done = -1, last_total = -1;
        PackOptions used;
        PackFiles(p, files, [&](PackOptions& o) {
          o.header_version = version;
          o.compress_xz = xz;
          o.encrypt_aes = aes;
          o.version_label = label;
          o.progress = [&](int64_t done, int64_t total) {
            EXPECT_GE(done, last_done);
            last_done = done;
            last_total = total;
          };
          // The options are filled in inside PackFiles, so this copy is how CheckPackage learns
          // which format was asked for.
          used = o;
        });
        // A failed ASSERT inside PackFiles returns only from there; without this check the test
        // would go on with a half-filled result.
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(last_done, last_total);
        CheckPackage(p, files, used);

        // Old, longer leftovers in the target are cut back by the last chunks.
        for (const auto& [rel, data] : files) {
          // Empty files are left out because no chunk would ever arrive to cut them back.
          if (!data.empty()) testing::PutFile(p.target, rel, data + std::string(5000, '#'));
        }
        auto chunks = p.ChunkPaths();
        // The seed has moved on by now, so the shuffle starts from the label's seed plus one.
        std::mt19937 rng(seed);
        std::shuffle(chunks.begin(), chunks.end(), rng);
        auto u =
            NewUnpacker(p.target, 3, p.result.package.Key, UnpackOpts{&p.result.manifest, &p.result.package, false});
        for (const auto& c : chunks) ASSERT_TRUE(u->AddToQueue(c));
        u->Wait();
        EXPECT_EQ(u->GetQueueIndex(), static_cast<int64_t>(chunks.size()));
        for (const auto& [rel, data] : files) {
          if (data.empty()) continue;  // the installer creates empty files itself
          auto got = ReadFile(JoinPath(p.target, rel));
          ASSERT_TRUE(got) << rel;
          // Compared as a bool, since EXPECT_EQ would print both contents, up to 70 KB of them, on
          // a mismatch.
          EXPECT_TRUE(*got == data) << rel << ": " << got->size() << " vs " << data.size() << " bytes";
        }
      }
    }
  }
}

}  // namespace
}  // namespace orv::packer
