// Shortcut management on a temporary Steam folder with several users.
#include "steam/shortcuts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/fs.h"
#include "test_util/env.h"
#include "test_util/fake_clock.h"
#include "test_util/process.h"
#include "test_util/temp_dir.h"

namespace orv::steam {
namespace {

using namespace std::chrono_literals;
using vdf::Record;

// Each test gets its own Steam folder, made valid by the client file and "userdata", and adds the
// users it needs. The clock stands still until a test advances it, which makes the time stamps in
// backup names predictable.
class SteamShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    steam_ = tmp_.Path() + "/Steam";
    ASSERT_TRUE(MkdirAll(steam_ + "/userdata", 0755));
    ASSERT_TRUE(WriteFile(JoinPath(steam_, kSteamClientFile), "#!/bin/sh\n"));
    ASSERT_TRUE(MkdirAll(tmp_.Path() + "/images", 0755));
    // Every image holds its own name as text, so a copy in the grid folder can be traced to its
    // source.
    for (const char* img : {"Hero", "Logo", "Banner", "Preview", "appicon"}) {
      ASSERT_TRUE(WriteFile(tmp_.Path() + "/images/" + img + ".png", std::string("png of ") + img));
    }
  }

  std::string Config(const std::string& user) { return steam_ + "/userdata/" + user + "/config"; }
  // Without shortcuts the user has a "config" folder but no shortcuts.vdf, the state of someone
  // who never added a game.
  void AddUser(const std::string& user, const std::optional<Record>& shortcuts) {
    ASSERT_TRUE(MkdirAll(Config(user), 0755));
    if (shortcuts) {
      ASSERT_TRUE(vdf::WriteFile(Config(user) + "/shortcuts.vdf", &*shortcuts));
    }
  }
  // A file that cannot be read fails the test but still returns an empty record, so the checks
  // after it can run.
  Record Load(const std::string& user) {
    auto r = vdf::ReadFile(Config(user) + "/shortcuts.vdf");
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : Record{};
  }
  std::vector<std::string> Backups(const std::string& user) {
    std::vector<std::string> out;
    for (const auto& e : ReadDir(Config(user)).value_or(std::vector<DirEntry>{})) {
      if (e.name.starts_with("backup_")) out.push_back(e.name);
    }
    // Folder listings come in no promised order; sorting lets the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The file names differ from the roles: Banner is the portrait image and Preview the wide one,
  // which matters for the grid names checked later.
  SteamGameOptions Images() {
    const std::string d = tmp_.Path() + "/images/";
    return {.IconPath = d + "appicon.png",
            .HeroImagePath = d + "Hero.png",
            .LogoImagePath = d + "Logo.png",
            .PortraitImagePath = d + "Banner.png",
            .WideImagePath = d + "Preview.png"};
  }
  // The id, play time and tag are values SetGame would not write itself, so an entry that was
  // updated can be told from one left alone.
  static Record Entry(const std::string& key, const std::string& name) {
    return Record::NewObject(key, {Record::NewInt("appid", 7), Record::NewString("AppName", name),
                                   Record::NewInt("LastPlayTime", 1716900000),
                                   Record::NewObject("tags", {Record::NewString("0", "favorite")})});
  }
  // Integers come back as decimal text, so one helper serves both kinds of field. The "<missing>"
  // mark keeps an absent key apart from an empty string.
  static std::string Field(const Record& entry, const std::string& key) {
    for (const Record& f : entry.Object) {
      if (f.Key == key) return f.Type == vdf::kTypeInt ? std::to_string(f.Int) : f.String;
    }
    return "<missing>";
  }
  // Gives "key=name" for each child in file order, so one comparison covers keys, names and
  // sequence.
  static std::vector<std::string> Keys(const Record& root) {
    std::vector<std::string> out;
    for (const Record& r : root.Object) out.push_back(r.Key + "=" + Field(r, "AppName"));
    return out;
  }

  TempDir tmp_;
  std::string steam_;
  FakeClock clock_{Timestamp::FromUnix(1'717'243'200)};
};

TEST(SteamInstallationsTest, FoldersAndHowTheClientIsInstalled) {
  TempDir tmp;
  // The candidates are built from HOME, so the test must set it before asking for them.
  SetEnv("HOME", tmp.Path());
  const std::vector<std::string> dirs = SteamDirCandidates();
#ifdef _WIN32
  EXPECT_FALSE(dirs.empty());
  for (const std::string& dir : dirs) EXPECT_EQ(SteamPackagingOf(dir), SteamPackaging::kNative) << dir;
#else
  const std::string flatpak = tmp.Path() + "/.var/app/com.valvesoftware.Steam";
  const std::string snap = tmp.Path() + "/snap/steam/common";
  // The folder is empty, so these are places to look in, listed whether they exist or not: native
  // first, then Flatpak, then Snap.
  EXPECT_EQ(dirs,
            (std::vector<std::string>{tmp.Path() + "/.local/share/Steam", tmp.Path() + "/.steam/steam",
                                      flatpak + "/.local/share/Steam", flatpak + "/.steam/steam",
                                      flatpak + "/data/Steam", snap + "/.local/share/Steam", snap + "/.steam/steam"}));
  // Goes with dirs by index, so a new candidate needs its packaging at the same position.
  const std::vector<SteamPackaging> packaging = {
      SteamPackaging::kNative,  SteamPackaging::kNative, SteamPackaging::kFlatpak, SteamPackaging::kFlatpak,
      SteamPackaging::kFlatpak, SteamPackaging::kSnap,   SteamPackaging::kSnap};
  for (size_t i = 0; i < dirs.size(); ++i) EXPECT_EQ(SteamPackagingOf(dirs[i]), packaging[i]) << dirs[i];
#endif
  // Names that only look alike are native folders.
  EXPECT_EQ(SteamPackagingOf("/home/rook/snap/steamy/common/Steam"), SteamPackaging::kNative);
  // A whole path component has to match: this one merely begins with the Flatpak name, as "steamy"
  // above begins with the Snap one.
  EXPECT_EQ(SteamPackagingOf("/home/rook/.var/app/com.valvesoftware.SteamLink/Steam"), SteamPackaging::kNative);
}

// A process of this user named as the client counts, the way a real client
// shows in the process list (on Windows by its file name, in another case
// than the client's own).
TEST(SteamInstallationsTest, ARunningClientIsSeenByItsProcessName) {
  TempDir tmp;
  // A real client may be running on the tester's machine. The check after the kill means something
  // only if there was none before.
  const bool before = IsSteamClientRunning();
#ifdef _WIN32
  const std::string fake = tmp.Path() + "/Steam.exe";
  ASSERT_TRUE(CopyFileAtomic(STEAM_FAKE_CLIENT, fake, 0755));
  ChildProcess client = StartProcess(tmp.Path(), {fake, "-", "30"});
#else
  const std::string fake = tmp.Path() + "/steam";
  // The copy takes its process name from its file name. It sleeps for 30 s, far longer than the
  // polling below lasts.
  ASSERT_TRUE(CopyFileAtomic("/bin/sleep", fake, 0755));
  ChildProcess client = StartProcess(tmp.Path(), {fake, "30"});
#endif
  ASSERT_TRUE(client);
  bool seen = false;
  // A new process need not show under its final name at once, so the list is asked for up to 300 *
  // 10 ms = 3 s.
  for (int i = 0; i < 300 && !seen; ++i) {
    seen = IsSteamClientRunning();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
  // The Wait() that follows matters too: on POSIX a killed child stays in the process list until
  // its parent has collected it.
  client.Kill();
  (void)client.Wait();
  if (!before) {
    EXPECT_FALSE(IsSteamClientRunning());
  }
}

TEST(SteamIdTest, ExampleAndHighBit) {
  // Pins the algorithm by a known value. Entries and artwork files already on users' disks carry
  // such ids, so a change in the result would no longer match them.
  EXPECT_EQ(generateSteamID("a.exe", "b"), 3617781964U);
  EXPECT_EQ(generateSteamID("/games/x/a.exe", "b") & 0x80000000U, 0x80000000U);
  // Both paths end in a.exe: the whole path goes into the id, not just the file name.
  EXPECT_NE(generateSteamID("/games/x/a.exe", "b"), generateSteamID("/games/y/a.exe", "b"));
}

TEST_F(SteamShortcutsTest, ValidSteamFolder) {
  EXPECT_TRUE(IsValidSteamDirPath(steam_));
  ASSERT_TRUE(Remove(JoinPath(steam_, kSteamClientFile)));
  EXPECT_FALSE(IsValidSteamDirPath(steam_)) << "no client file";
  ASSERT_TRUE(MkdirAll(JoinPath(steam_, kSteamClientFile), 0755));
  EXPECT_TRUE(IsValidSteamDirPath(steam_)) << "entries of any kind count";
  // The client entry is back in place at this point, so the missing "userdata" is the only cause
  // of the refusal.
  ASSERT_TRUE(RemoveAll(steam_ + "/userdata"));
  EXPECT_FALSE(IsValidSteamDirPath(steam_)) << "no userdata";
  EXPECT_FALSE(IsValidSteamDirPath(tmp_.Path() + "/none"));
}

TEST_F(SteamShortcutsTest, NewFileForAUserWithConfigOnly) {
  ASSERT_TRUE(MkdirAll(steam_ + "/userdata/111/remote", 0755));  // no "config": ignored
  AddUser("222", std::nullopt);
  const std::string exe = "/home/rook/.local/share/Orvanta Industries/Orvanta Launcher/orvanta-launcher";
  SteamShortcuts sc(steam_, clock_);
  EXPECT_EQ(sc.getAllSteamUserShortcutPaths(), std::vector<std::string>{Config("222") + "/shortcuts.vdf"});
  sc.SetGame("Krelon", exe, Images());

  EXPECT_FALSE(Exists(steam_ + "/userdata/111/config").value());
  const Record root = Load("222");
  EXPECT_EQ(root.Key, "shortcuts");
  ASSERT_EQ(root.Object.size(), 1U);
  const Record& e = root.Object[0];
  EXPECT_EQ(e.Key, "0");
  // The order is checked as well as the names: capitals sort before small letters, which puts
  // "tags" last and lets back() find it below.
  std::vector<std::string> keys;
  for (const Record& f : e.Object) keys.push_back(f.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"AllowDesktopConfig", "AllowOverlay", "AppName", "Devkit", "DevkitGameID",
                                            "DevkitOverrideAppID", "Exe", "FlatpakAppID", "IsHidden", "LastPlayTime",
                                            "LaunchOptions", "OpenVR", "ShortcutPath", "StartDir", "appid", "icon",
                                            "sortas", "tags"}));
  // One id serves twice: as the entry's appid and as the stem of the artwork's file names.
  const uint32_t id = generateSteamID(exe, "Krelon");
  EXPECT_EQ(Field(e, "appid"), std::to_string(id));
  // The path holds spaces and is stored as given, without quotes around it.
  EXPECT_EQ(Field(e, "Exe"), exe);
  EXPECT_EQ(Field(e, "StartDir"), DirName(exe));
  EXPECT_EQ(Field(e, "icon"), tmp_.Path() + "/images/appicon.png");
  EXPECT_EQ(Field(e, "AllowOverlay"), "1");
  EXPECT_EQ(e.Object.back().Type, vdf::kTypeObject);

  // The suffix tells the role: "_hero", "_logo", "p" for the portrait image and nothing for the
  // wide one. The icon is not looked for here, as the entry points to its original path.
  const std::string grid = Config("222") + "/grid/" + std::to_string(id);
  EXPECT_EQ(ReadFile(grid + "_hero.png").value_or(""), "png of Hero");
  EXPECT_EQ(ReadFile(grid + "_logo.png").value_or(""), "png of Logo");
  EXPECT_EQ(ReadFile(grid + "p.png").value_or(""), "png of Banner");
  EXPECT_EQ(ReadFile(grid + ".png").value_or(""), "png of Preview");
  EXPECT_TRUE(Backups("222").empty()) << "nothing to back up yet";
}

TEST_F(SteamShortcutsTest, SecondCallUpdatesInPlaceAndLeavesTwoBackups) {
  AddUser("222", Record::NewObject("shortcuts", {Entry("0", "Emulator"), Entry("1", "Krelon")}));
  SteamShortcuts sc(steam_, clock_);
  sc.SetGame("Krelon", "/opt/krelon/launcher", {.LaunchOptions = "--fast"});
  // Backup names carry the time, so without this second the two calls would produce the same name.
  clock_.Advance(1s);
  // Empty options overwrite the earlier ones: "--fast" is gone afterwards instead of being kept.
  sc.SetGame("Krelon", "/opt/krelon/launcher", {});

  const Record root = Load("222");
  EXPECT_EQ(Keys(root), (std::vector<std::string>{"0=Emulator", "1=Krelon"}));
  EXPECT_EQ(Field(root.Object[1], "appid"), std::to_string(generateSteamID("/opt/krelon/launcher", "Krelon")));
  EXPECT_EQ(Field(root.Object[1], "LastPlayTime"), "0") << "play time reset";
  EXPECT_EQ(Field(root.Object[1], "LaunchOptions"), "");
  EXPECT_EQ(root.Object[1].Object.back().Object.size(), 0U) << "tags reset";
  EXPECT_EQ(root.Object[0], Entry("0", "Emulator")) << "other games untouched";

  // The clock already stands one second past the first call, so stepping back by one gives the
  // first stamp.
  const std::string stamp1 = clock_.Now().Add(-1s).FormatCompact(), stamp2 = clock_.Now().FormatCompact();
  EXPECT_EQ(Backups("222"),
            (std::vector<std::string>{"backup_" + stamp1 + "_shortcuts.vdf", "backup_" + stamp2 + "_shortcuts.vdf"}));
  // The first backup is the file as it was before any change.
  const Record before = *vdf::ReadFile(Config("222") + "/backup_" + stamp1 + "_shortcuts.vdf");
  EXPECT_EQ(Keys(before), (std::vector<std::string>{"0=Emulator", "1=Krelon"}));
  EXPECT_EQ(Field(before.Object[1], "LastPlayTime"), "1716900000");
}

TEST_F(SteamShortcutsTest, AppendsAfterOthersAndDropsLaterDuplicates) {
  AddUser("1", Record::NewObject("shortcuts", {Entry("0", "Emulator"), Entry("1", "Race")}));
  AddUser("2", Record::NewObject("shortcuts", {Entry("0", "Race"), Entry("1", "Krelon"), Entry("2", "Race"),
                                               Entry("3", "Krelon"), Record::NewString("stray", "x")}));
  SteamShortcuts sc(steam_, clock_);
  sc.SetGame("Krelon", "/opt/krelon/launcher", {});
  EXPECT_EQ(Keys(Load("1")), (std::vector<std::string>{"0=Emulator", "1=Race", "2=Krelon"}));
  // The first entry of the name is kept (updated), the later one goes, other
  // names stay even when they repeat, and non-object children are dropped.
  EXPECT_EQ(Keys(Load("2")), (std::vector<std::string>{"0=Race", "1=Krelon", "2=Race"}));
  EXPECT_EQ(Field(Load("2").Object[1], "Exe"), "/opt/krelon/launcher");
}

TEST_F(SteamShortcutsTest, NewEntryNeverReusesAKeyLeftByARemoval) {
  // Two entries with key 1 missing: counting them would give "2" again, which Race holds, so the
  // new key is the highest plus one, 3.
  AddUser("1", Record::NewObject("shortcuts", {Entry("0", "Emulator"), Entry("2", "Race")}));
  SteamShortcuts sc(steam_, clock_);
  sc.SetGame("Krelon", "/opt/krelon/launcher", {});
  EXPECT_EQ(Keys(Load("1")), (std::vector<std::string>{"0=Emulator", "2=Race", "3=Krelon"}));
}

TEST_F(SteamShortcutsTest, NewExecutableChangesTheIdAndTheArtworkNames) {
  AddUser("1", std::nullopt);
  SteamShortcuts sc(steam_, clock_);
  sc.SetGame("Krelon", "/opt/old/launcher", Images());
  // Entries are found by name, not by id, so the second call updates entry 0 although the new path
  // gives another id.
  sc.SetGame("Krelon", "/opt/new/launcher", Images());
  const Record root = Load("1");
  ASSERT_EQ(root.Object.size(), 1U);
  EXPECT_EQ(root.Object[0].Key, "0");
  const uint32_t new_id = generateSteamID("/opt/new/launcher", "Krelon");
  EXPECT_EQ(Field(root.Object[0], "appid"), std::to_string(new_id));
  EXPECT_NE(new_id, generateSteamID("/opt/old/launcher", "Krelon"));
  EXPECT_TRUE(Exists(Config("1") + "/grid/" + std::to_string(new_id) + "_hero.png").value());
}

TEST_F(SteamShortcutsTest, RemoveGameTakesEveryEntryOfTheNameAndItsArtwork) {
  AddUser("1", std::nullopt);
  AddUser("2", Record::NewObject("shortcuts", {Entry("0", "Race")}));
  AddUser("3", Record::NewObject("shortcuts", {Entry("0", "Krelon"), Entry("1", "Race"), Entry("2", "Krelon")}));
  // Kept as raw bytes, so the comparison at the end also covers field order and formatting, not
  // just the entries.
  const std::string race_before = *ReadFile(Config("2") + "/shortcuts.vdf");
  SteamShortcuts sc(steam_, clock_);
  sc.SetGame("Krelon", "/opt/krelon/launcher", Images());
  const std::string hero =
      Config("1") + "/grid/" + std::to_string(generateSteamID("/opt/krelon/launcher", "Krelon")) + "_hero.png";
  ASSERT_TRUE(Exists(hero).value());

  // One entry for each of the three users. User 3 began with two, but SetGame had already dropped
  // the later one.
  EXPECT_EQ(sc.RemoveGame("Krelon"), 3);
  // The file remains, with an empty list, even when the game was its only entry.
  EXPECT_TRUE(Load("1").Object.empty());
  EXPECT_FALSE(Exists(hero).value()) << "its artwork goes with the entry";
  EXPECT_EQ(Keys(Load("3")), (std::vector<std::string>{"1=Race"})) << "other games keep their keys";
  EXPECT_EQ(*ReadFile(Config("2") + "/shortcuts.vdf"), race_before) << "back to the list before the game was added";
  EXPECT_EQ(sc.RemoveGame("Krelon"), 0);
}

TEST_F(SteamShortcutsTest, DamagedFilesAreLeftAloneButBackedUp) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, where a plain literal would end at the first one. The text
  // is split because a "0" directly after \x00 would be read as part of the escape.
  const std::string damaged =
      "\x00shortcuts\x00\x00"
      "0\x00\x07oops"s;
  AddUser("1", std::nullopt);
  ASSERT_TRUE(WriteFile(Config("1") + "/shortcuts.vdf", damaged));
  // A root that is a string would lose every entry if written back.
  AddUser("2", Record::NewString("shortcuts", "not a list"));
  // An empty but valid list, to show that the skipped users do not stop the work for the others.
  AddUser("3", Record::NewObject("shortcuts"));
  SteamShortcuts sc(steam_, clock_);
  sc.SetGame("Krelon", "/opt/krelon/launcher", Images());

  EXPECT_EQ(ReadFile(Config("1") + "/shortcuts.vdf").value(), damaged);
  EXPECT_EQ(Backups("1").size(), 1U);
  // The backup is a plain copy of the bytes, so it does not depend on the file being readable.
  EXPECT_EQ(ReadFile(Config("1") + "/" + Backups("1")[0]).value(), damaged);
  EXPECT_FALSE(Exists(Config("1") + "/grid").value()) << "a skipped file gets no artwork";
  EXPECT_EQ(Load("2"), Record::NewString("shortcuts", "not a list"));
  EXPECT_EQ(Keys(Load("3")), (std::vector<std::string>{"0=Krelon"})) << "the other users still get the game";
}

TEST_F(SteamShortcutsTest, MissingImagesAndUnreadableUserdataAreIgnored) {
  AddUser("1", std::nullopt);
  SteamShortcuts sc(steam_, clock_);
  // One missing image is skipped by itself: the wide one is still copied, and the roles left empty
  // cause no failure.
  sc.SetGame("Krelon", "/opt/krelon/launcher",
             {.HeroImagePath = tmp_.Path() + "/none.png", .WideImagePath = tmp_.Path() + "/images/Preview.png"});
  const std::string grid = Config("1") + "/grid/" + std::to_string(generateSteamID("/opt/krelon/launcher", "Krelon"));
  EXPECT_FALSE(Exists(grid + "_hero.png").value());
  EXPECT_TRUE(Exists(grid + ".png").value());

  // A folder that does not exist yields an empty list, not an error.
  EXPECT_TRUE(SteamShortcuts(tmp_.Path() + "/no-steam", clock_).getAllSteamUserShortcutPaths().empty());
}

TEST_F(SteamShortcutsTest, CopyFile) {
  // Neither "a" nor "b" exists, so the copy has to create the parent folders.
  auto n = copyFile(tmp_.Path() + "/images/Hero.png", tmp_.Path() + "/a/b/c.png");
  ASSERT_TRUE(n) << n.error().Message();
  // The result is the number of bytes copied: "png of Hero" has 11.
  EXPECT_EQ(*n, 11);
  EXPECT_EQ(ReadFile(tmp_.Path() + "/a/b/c.png").value(), "png of Hero");
  // The source is a folder this time, and the refusal names its path.
  auto dir = copyFile(tmp_.Path() + "/images", tmp_.Path() + "/x.png");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Message(), tmp_.Path() + "/images is not a regular file");
}

}  // namespace
}  // namespace orv::steam
