/*
 * Covers the records that describe a packed build: their JSON form on disk, the comparison of two
 * manifests, and the package record that collects chunk files under content keys. Values are
 * written and read back to show that nothing is lost, and the exact text is pinned as well,
 * because the layout is part of the format. Adding files to a package also updates its total size
 * and its hash, so the tests look at these together. Temporary folders keep the tests apart from
 * each other.
 */
#include "packer/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/digest.h"
#include "base/fs.h"
#include "base/strings.h"
#include "test_util/temp_dir.h"

namespace orv::packer {
namespace {

TEST(JsonFileTest, WritesFourSpaceIndentEscapesAndATrailingLineBreak) {
  TempDir dir;
  Manifest m{1700000000, "1.0 <beta> & more", 12, {{"bin/a.exe", 12, std::string(40, 'a')}}};
  const std::string path = dir.Path() + "/x/y/manifest.json";
  ASSERT_TRUE(WriteJSONFile(path, m));
  EXPECT_EQ(*ReadFile(path),
            "{\n"
            "    \"timestamp\": 1700000000,\n"
            "    \"version\": \"1.0 \\u003cbeta\\u003e \\u0026 more\",\n"
            "    \"size\": 12,\n"
            "    \"files\": [\n"
            "        {\n"
            "            \"path\": \"bin/a.exe\",\n"
            "            \"size\": 12,\n"
            "            \"checksum\": \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n"
            "        }\n"
            "    ]\n"
            "}\n");
  // Parent folders are made 0750 (before the umask), so never wider.
  auto st = Stat(dir.Path() + "/x");
  ASSERT_TRUE(st);
  // The mask 027 picks out group write and all rights of others. 0750 has none of these bits, and
  // a umask can only take bits away.
  EXPECT_EQ(st->mode & 027, 0U);

  Package p;
  p.ID = "pkg";
  p.Key = std::string(64, 'f');
  // The keys are added in descending order on purpose: the file must list "aa" before "bb"
  // whatever the order of insertion.
  p.Files["bb"] = {{"bb_0.zpk", 5, "c1"}};
  p.Files["aa"] = {{"aa_0.zpk", 7, "c2"}, {"aa_1.zpk", 8, "c3"}};
  const std::string ppath = dir.Path() + "/package.json";
  ASSERT_TRUE(WriteJSONFile(ppath, p));
  const std::string text = *ReadFile(ppath);
  EXPECT_NE(text.find("    \"files\": {\n        \"aa\": [\n            {\n                \"file\": \"aa_0.zpk\",\n"),
            std::string::npos)
      << text;
  EXPECT_LT(text.find("\"aa\""), text.find("\"bb\""));
  auto back = ReadJSONFile<Package>(ppath);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);

  // A shorter value truncates what was there.
  ASSERT_TRUE(WriteJSONFile(path, Manifest{}));
  auto again = ReadJSONFile<Manifest>(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, Manifest{});
}

TEST(JsonFileTest, ReadErrorsAreReturned) {
  TempDir dir;
  auto missing = ReadJSONFile<Manifest>(dir.Path() + "/none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  // In order: text that breaks off, a list where an object is needed, a number in place of the
  // file list, and a size given as a string. Wrong types are errors and do not turn into defaults.
  for (const char* text : {"{", "[]", "{\"files\": 5}", "{\"size\": \"1\"}"}) {
    ASSERT_TRUE(WriteFile(dir.Path() + "/bad.json", text));
    EXPECT_FALSE(ReadJSONFile<Manifest>(dir.Path() + "/bad.json")) << text;
  }
}

// Builds entries from path and checksum pairs. The size is fixed at 1 because the comparison does
// not use it.
std::vector<ManifestFileEntry> Entries(std::initializer_list<std::pair<const char*, const char*>> l) {
  std::vector<ManifestFileEntry> out;
  for (const auto& [p, c] : l) out.push_back({p, 1, c});
  return out;
}
std::vector<std::string> Paths(const std::vector<ManifestFileEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.Path);
  return out;
}
using Strings = std::vector<std::string>;

// Files are matched by path and then compared by checksum. Added files keep the order of the
// latest manifest, as the "b" before "a" row shows.
TEST(ManifestDiffTest, SortsIntoAddedModifiedUnchangedRemoved) {
  struct Case {
    const char* name;
    std::vector<ManifestFileEntry> latest, local;
    Strings added, modified, unchanged, removed;  // removed sorted for comparison
  };
  // When a path occurs twice in the latest manifest, one entry matches the local file and the
  // other counts as added, so one local entry answers for only one latest entry. When it occurs
  // twice locally, the last checksum counts: "q" differs from "x", so the file is modified.
  const std::vector<Case> cases = {
      {"mixed",
       Entries({{"a", "x"}, {"b", "y"}, {"c", "z"}}),
       Entries({{"b", "y"}, {"c", "w"}, {"d", "v"}}),
       {"a"},
       {"c"},
       {"b"},
       {"d"}},
      {"same path twice in latest", Entries({{"a", "x"}, {"a", "x"}}), Entries({{"a", "x"}}), {"a"}, {}, {"a"}, {}},
      {"later local entry wins", Entries({{"a", "x"}}), Entries({{"a", "x"}, {"a", "q"}}), {}, {"a"}, {}, {}},
      {"nothing installed", Entries({{"b", "1"}, {"a", "2"}}), {}, {"b", "a"}, {}, {}, {}},
      {"everything removed", {}, Entries({{"a", "1"}, {"b", "2"}}), {}, {}, {}, {"a", "b"}},
      {"sizes are not compared", {{"a", 1, "x"}}, {{"a", 999, "x"}}, {}, {}, {"a"}, {}},
      {"checksums compare as exact text", Entries({{"a", "ABC"}}), Entries({{"a", "abc"}}), {}, {"a"}, {}, {}},
  };
  for (const Case& c : cases) {
    auto d = GetManifestDiff(c.latest, c.local);
    EXPECT_EQ(Paths(d.Added), c.added) << c.name;
    EXPECT_EQ(Paths(d.Modified), c.modified) << c.name;
    EXPECT_EQ(Paths(d.Unchanged), c.unchanged) << c.name;
    // The order of removed files is not promised, so they are sorted before the comparison.
    Strings removed = Paths(d.Removed);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, c.removed) << c.name;
  }
}

TEST(PackageTest, AddFilesCountsSizesSkipsKnownNamesAndHashesTheKeys) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.Path() + "/k1_0.zpk", "hello"));
  ASSERT_TRUE(WriteFile(dir.Path() + "/k1_1.zpk", "world!"));
  ASSERT_TRUE(MkdirAll(dir.Path() + "/other", 0755));
  ASSERT_TRUE(WriteFile(dir.Path() + "/other/k1_0.zpk", "same name elsewhere"));
  const std::string k1 = Sha1Hex("one");
  const std::string k2 = Sha1Hex("two");

  // The keys are added with k2 first, so the hash check below cannot pass merely because of the
  // order of the calls.
  Package p;
  ASSERT_TRUE(p.AddFiles(k2, {dir.Path() + "/k1_1.zpk"}));
  ASSERT_TRUE(p.AddFiles(k1, {dir.Path() + "/k1_0.zpk", dir.Path() + "/k1_1.zpk", dir.Path() + "/other/k1_0.zpk"}));
  // Sizes count every path, entries only new names.
  EXPECT_EQ(p.Size, 6 + 5 + 6 + 19);
  ASSERT_EQ(p.Files[k1].size(), 2U);
  EXPECT_EQ(p.Files[k1][0], (PackageFileEntry{"k1_0.zpk", 5, Sha1Hex("hello")}));
  // k1_1.zpk is already listed under the other key and still gets an entry here, so known names
  // are tracked per key.
  EXPECT_EQ(p.Files[k1][1], (PackageFileEntry{"k1_1.zpk", 6, Sha1Hex("world!")}));

  // The hash: SHA-1 over the decoded keys in ascending order.
  const std::string lo = std::min(k1, k2), hi = std::max(k1, k2);
  auto a = HexDecode(lo);
  auto b = HexDecode(hi);
  // The hash covers the raw key bytes, 20 for each key, and not their 40 hex digits.
  std::string joined(a->begin(), a->end());
  joined.append(b->begin(), b->end());
  EXPECT_EQ(p.Hash, Sha1Hex(joined));

  // A key that is not hexadecimal fails the hash and leaves it as it was.
  const std::string before = p.Hash;
  EXPECT_FALSE(p.AddFiles("not hex", {dir.Path() + "/k1_0.zpk"}));
  EXPECT_EQ(p.Hash, before);

  // The mutex stays behind when the record is copied.
  Package copy = p;
  EXPECT_EQ(copy, p);
}

// An empty path, a folder and a missing file each fail with an error of their own.
TEST(PackageTest, AddFilesErrors) {
  TempDir dir;
  Package p;
  auto empty = p.AddFiles("aa", {""});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "cannot add file to package, file path is empty");
  auto folder = p.AddFiles("aa", {dir.Path()});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Message(), "cannot add a directory to a package");
  auto missing = p.AddFiles("aa", {dir.Path() + "/nope"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  // None of the failed calls may leave a trace in the total size.
  EXPECT_EQ(p.Size, 0);
}

TEST(PackageTest, GenerateSHA1ChecksumFromFile) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.Path() + "/f", "abc"));
  auto d = GenerateSHA1ChecksumFromFile(dir.Path() + "/f");
  ASSERT_TRUE(d);
  // This is the published SHA-1 test value for "abc", so the check does not rely on the project's
  // own digest code.
  EXPECT_EQ(HexEncode(std::span<const uint8_t>(*d)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_FALSE(GenerateSHA1ChecksumFromFile(dir.Path() + "/none"));
}

}  // namespace
}  // namespace orv::packer
