// The parts of the engine that need no servers: the thread split, the
// download limit, the Windows command texts, and the file checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "base/digest.h"
#include "base/fs.h"
#include "installer/installer.h"
#include "installer/windows_commands.h"
#include "test_util/fake_clock.h"
#include "test_util/temp_dir.h"

namespace orv::installer {
namespace {

using namespace std::chrono_literals;

// Returns the text with its letters raised. The detour through unsigned char is needed because
// std::toupper is undefined for negative values, which a plain char can hold. The file check below
// uses it to make a digest that differs from the real one in letter case alone.
std::string ToUpperHex(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// A 0 for either count means "derive it". With both at 0, the download side grows with the maximum
// up to 6 and the unpackers get the rest: 7 gives 4 and 3, 12 gives 6 and 6. A maximum of 1 is the
// exception, since both sides still get 1.
TEST(ThreadSplitTest, DerivedAndGivenCounts) {
  struct Case {
    int max, download, unpacker;
    int want_download, want_unpacker;
  };
  // Given counts are kept when they fit: 2 and 2 out of 8 stay as they are, and 4 downloads out of
  // 8 leave 4 unpackers. A pair that is too large, such as 10 and 10 out of 8, falls back to the
  // derived 5 and 3.
  for (const Case& c : {Case{1, 0, 0, 1, 1}, Case{2, 0, 0, 1, 1}, Case{3, 0, 0, 2, 1}, Case{4, 0, 0, 2, 2},
                        Case{5, 0, 0, 3, 2}, Case{6, 0, 0, 4, 2}, Case{7, 0, 0, 4, 3}, Case{8, 0, 0, 5, 3},
                        Case{9, 0, 0, 5, 4}, Case{10, 0, 0, 6, 4}, Case{12, 0, 0, 6, 6}, Case{8, 4, 0, 4, 4},
                        Case{8, 10, 10, 5, 3}, Case{8, 8, 0, 8, 0}, Case{8, 0, 3, 5, 3}, Case{8, 2, 2, 2, 2}}) {
    InstallOptions o;
    o.MaxThreads = c.max;
    o.DownloadThreads = c.download;
    o.UnpackerThreads = c.unpacker;
    const InstallOptions got = ApplyThreadSplit(o, false);
    EXPECT_EQ(got.DownloadThreads, c.want_download) << c.max << "/" << c.download << "/" << c.unpacker;
    EXPECT_EQ(got.UnpackerThreads, c.want_unpacker) << c.max << "/" << c.download << "/" << c.unpacker;
  }
  // With no maximum given only a lower bound is checked, so the test does not depend on the exact
  // default.
  EXPECT_GE(ApplyThreadSplit(InstallOptions{}, false).MaxThreads, 1);
}

// The constructor normalises its input: the install path ends in one slash whether or not the
// caller gave one, and an empty path becomes "/".
TEST(InstallerTest, DefaultsAppliedAtConstruction) {
  InstallOptions o;
  o.MaxThreads = 2;
  o.CdnAddress = "http://cdn.example/v1";
  Installer a(o, InstallConfig{.InstallPath = "/games/krelon"});
  EXPECT_EQ(a.config().InstallPath, "/games/krelon/");
  Installer b(o, InstallConfig{.InstallPath = "/games/krelon/"});
  EXPECT_EQ(b.config().InstallPath, "/games/krelon/");
  Installer c(o, InstallConfig{});
  EXPECT_EQ(c.config().InstallPath, "/");
  InstallOptions no_cdn;
  // The options object already exists when the default is set, yet the installer reports the new
  // address, so the default is filled in by the installer and not by the options record. The
  // setter is a free function, so its value outlives this test.
  SetDefaultCdnAddress("http://default.example/v1");
  EXPECT_EQ(Installer(no_cdn, InstallConfig{}).options().CdnAddress, "http://default.example/v1");
}

TEST(WindowsCommandsTest, ExactTexts) {
  EXPECT_EQ(WindowsCommandInterpreter("C:\\Windows"), "C:\\Windows\\system32\\cmd.exe");
  // The paths are quoted because they may hold spaces. The "2>&1" has to come after the file
  // redirection, or error output would not reach the log.
  EXPECT_EQ(*WindowsMkdirParameters("C:\\Program Files\\Krelon", "C:\\work\\mkdir_elevated.log"),
            "/c mkdir \"C:\\Program Files\\Krelon\" > \"C:\\work\\mkdir_elevated.log\" 2>&1");
  // The list form writes one /grant per principal, in list order, while the single form below
  // writes just one. A leading star tells icacls that a SID follows instead of an account name.
  EXPECT_EQ(*WindowsIcaclsManyParameters("C:\\Games\\K", kInstallFolderRights, kInstallFolderPrincipals),
            "/c icacls \"C:\\Games\\K\" /grant \"*S-1-5-18:(OI)(CI)M\" /grant \"*S-1-5-32-545:(OI)(CI)M\" "
            "/grant \"Users:(OI)(CI)M\"");
  EXPECT_EQ(*WindowsIcaclsParameters("C:\\Games\\K", kInstallFolderRights, "Users"),
            "/c icacls \"C:\\Games\\K\" /grant \"Users:(OI)(CI)M\"");
  // A double quote inside a path would end the quoted argument early, and cmd would read the rest
  // as further commands. Such paths give no command text at all.
  EXPECT_FALSE(WindowsMkdirParameters("C:\\a\" & del /q C:\\*", "log"));
  EXPECT_FALSE(WindowsIcaclsParameters("C:\\a\"b", kInstallFolderRights, "Users"));
  // A default-made record must already carry these values, because Windows reads cbSize to learn
  // which layout it was handed.
  const ShellExecuteInfoW info;
  EXPECT_EQ(info.cbSize, 112U);
  EXPECT_EQ(info.fMask, 0x40U);
  EXPECT_EQ(info.nShow, 0);
}

TEST(FlushCheckTest, GrowingPausesThenTimeout) {
  TempDir tmp;
  const std::string f = tmp.Path() + "/c.zpk.tmp";
  ASSERT_TRUE(WriteFile(f, "12345"));
  FakeClock clock;
  clock.SetAutoAdvance(true);
  // The file already holds the 5 bytes asked for, so the check succeeds on its first look and the
  // sleep log stays empty.
  EXPECT_TRUE(waitForWindowsFlush(clock, f, 5));
  EXPECT_TRUE(clock.SleepLog().empty());
  const Timestamp start = clock.Now();
  // The sixth byte never arrives, so this call runs through its whole series of pauses. The fake
  // clock moves forward with each sleep, so no real time is spent.
  auto r = waitForWindowsFlush(clock, f, 6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "i/o timeout");
  EXPECT_TRUE(r.error().Is(ErrTimeout));
  // The numbers fit pauses of 100 ms plus a doubling part that runs from 4 to 4096 ms: 11 steps,
  // 1100 + 8188 = 9288 ms in total.
  EXPECT_EQ(clock.SleepLog().size(), 11U);
  EXPECT_EQ(clock.SleepLog().front(), 104ms);
  EXPECT_EQ(clock.SleepLog().back(), 4196ms);
  EXPECT_EQ(clock.Now().Sub(start), 9288ms);
}

TEST(ValidationTest, InstalledFilesByContent) {
  TempDir tmp;
  const std::string root = tmp.Path();
  ASSERT_TRUE(WriteFile(root + "/good.txt", "good"));
  ASSERT_TRUE(WriteFile(root + "/changed.txt", "user changed this"));
  ASSERT_TRUE(WriteFile(root + "/empty.txt", ""));
  ASSERT_TRUE(WriteFile(root + "/UPPER.txt", "x"));
  ASSERT_TRUE(MkdirAll(root + "/dir.bin", 0755));  // cannot be hashed: neither list
  // The sizes add up to 119, including the entries that end up in neither list. UPPER.txt has the
  // right content but a digest in capitals, and it counts as invalid because digests are compared
  // as exact text. The path that climbs out of the root is reported neither as valid nor as
  // invalid.
  std::vector<packer::ManifestFileEntry> entries = {
      {"good.txt", 4, Sha1Hex("good")},           {"changed.txt", 8, Sha1Hex("original")},
      {"missing.txt", 100, Sha1Hex("missing")},   {"empty.txt", 0, Sha1Hex("")},
      {"UPPER.txt", 1, ToUpperHex(Sha1Hex("x"))}, {"dir.bin", 3, Sha1Hex("abc")},
      {"../outside.txt", 3, Sha1Hex("abc")},
  };
  std::vector<std::pair<int64_t, int64_t>> progress;
  std::mutex mu;
  const InstalledCheck c = validateInstalledFiles(root, entries, 3, [&](int64_t p, int64_t t) {
    // The lock keeps the vector intact if reports come from more than one thread.
    std::lock_guard lock(mu);
    progress.emplace_back(p, t);
  });
  // Sorting makes the comparison independent of the order in which files were checked.
  auto paths = [](const std::vector<packer::ManifestFileEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.Path);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(paths(c.valid), (std::vector<std::string>{"empty.txt", "good.txt"}));
  EXPECT_EQ(paths(c.invalid), (std::vector<std::string>{"UPPER.txt", "changed.txt", "missing.txt"}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), (std::pair<int64_t, int64_t>{0, 119}));
  // The other entries add up to only 19, so 100 can be reached only through the missing file's
  // size.
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](auto p) { return p.first >= 100; }))
      << "a missing file counts its whole size at once";
}

TEST(ValidationTest, CachedChunkFilesAreKeptOnlyWhenTheyMatch) {
  TempDir tmp;
  const std::string dir = tmp.Path();
  packer::Package pkg;
  pkg.Files["c1"] = {{"a.zpk", 3, Sha1Hex("aaa")}, {"b.zpk", 3, Sha1Hex("bbb")}};
  pkg.Files["c2"] = {{"c.zpk", 3, Sha1Hex("ccc")}};
  ASSERT_TRUE(WriteFile(dir + "/a.zpk", "aaa"));
  // The size matches the package entry, so only the digest can give this file away.
  ASSERT_TRUE(WriteFile(dir + "/b.zpk", "bbX"));        // wrong digest
  ASSERT_TRUE(WriteFile(dir + "/c.zpk", "cccc"));       // wrong size
  ASSERT_TRUE(WriteFile(dir + "/d.zpk", "ddd"));        // not in the package
  ASSERT_TRUE(WriteFile(dir + "/package.json", "{}"));  // not a chunk file: left alone
  ASSERT_TRUE(MkdirAll(dir + "/folder.zpk", 0755));     // a folder: ignored
  // This call also deletes the chunk files that do not match, so the checks on what is left must
  // come after it.
  auto cached = validateDownloadedFiles(dir, pkg, 2, true, nullptr);
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->size(), 1U);
  EXPECT_EQ((*cached)[0].PackageEntry.File, "a.zpk");
  EXPECT_EQ((*cached)[0].FilePath, dir + "/a.zpk");
  for (const char* gone : {"b.zpk", "c.zpk", "d.zpk"}) EXPECT_FALSE(*Exists(dir + "/" + gone)) << gone;
  for (const char* kept : {"a.zpk", "package.json", "folder.zpk"}) EXPECT_TRUE(*Exists(dir + "/" + kept)) << kept;
  // A folder that does not exist is an error, not an empty list.
  EXPECT_FALSE(validateDownloadedFiles(dir + "/none", pkg, 2, true, nullptr));
}

TEST(ValidationTest, TapTruncateAndChecksum) {
  TempDir tmp;
  const std::string f = tmp.Path() + "/deep/er/file.cfg";
  // The parent folders do not exist yet, so the call has to create them as well as the empty file.
  // The second call below shows that existing content is cut to nothing.
  ASSERT_TRUE(tapAndTruncateFile(f));
  EXPECT_EQ(Stat(f)->size, 0);
  ASSERT_TRUE(WriteFile(f, "content"));
  ASSERT_TRUE(tapAndTruncateFile(f));
  EXPECT_EQ(Stat(f)->size, 0);
  ASSERT_TRUE(WriteFile(f, "abc"));
  EXPECT_TRUE(validateFileChecksum(f, Sha1Hex("abc")));
  // The message names the expected digest before the one found, so swapping the two would fail
  // here.
  auto bad = validateFileChecksum(f, Sha1Hex("abd"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "checksum mismatch for " + f + ": expected " + Sha1Hex("abd") + ", got " + Sha1Hex("abc"));
}

}  // namespace
}  // namespace orv::installer
