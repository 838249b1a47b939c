/*
 * Checks how branch settings are saved, announced, read back and removed, and how a game's start
 * configuration and executable path are found. A save puts the settings in one JSON file per app,
 * the password in the credential store, and an event on the bus; the tests look at all three.
 * Tests of a new session build a second ConfigStore on the same folder and credentials, because a
 * store remembers passwords once read. The last test needs no store and works on real files and
 * links.
 */
#include "game/config_store.h"

#include <gtest/gtest.h>

#include "base/app_info.h"
#include "base/fs.h"
#include "services/bus_events.h"
#include "services/game_branch/game_branch_service.h"
#include "services/game_start/game_start_service.h"
#include "test_util/memory_credential_store.h"
#include "test_util/temp_dir.h"

namespace orv::game {
namespace {

// Member order matters here. store_ is built from tmp_, creds_ and bus_, so they come before it,
// and recorder_ comes after published_ so that it is destroyed before the vector its callback
// fills.
class ConfigStoreTest : public ::testing::Test {
 protected:
  ConfigStoreTest() : store_(tmp_.Path(), creds_, bus_) {
    // Keeps each announced configuration in order, so tests can check both what was published and
    // that nothing was.
    recorder_ = bus_.Subscribe(events::BranchConfigUpdated,
                               [this](const BranchConfigUpdatedEventPayload& p) { published_.push_back(p.Config); });
  }
  std::string File(const std::string& app) { return tmp_.Path() + "/games/" + app + ".json"; }

  TempDir tmp_;
  MemoryCredentialStore creds_;
  Bus bus_;
  ConfigStore store_;
  std::vector<BranchConfig> published_;
  Subscription recorder_;
};

TEST_F(ConfigStoreTest, NeverConfiguredThenStoredAndAnnounced) {
  // An app without a file is an error of its own, and the branch calls below pass on the same one.
  EXPECT_TRUE(store_.Get("1042").error().Is(ErrGameConfigNotFound));
  EXPECT_EQ(store_.GetBranchConfig("1042", "main").error().Message(), "game config not found");
  EXPECT_EQ(GameBranchService(store_).ListConfiguredBranches("1042").error().Message(), "game config not found");

  const BranchConfig first{"main", "", "/games/a", true, false};
  ASSERT_TRUE(store_.SetBranchConfig("1042", first));
  // Differs from the first in path and both flags, so a save that merged old and new would show.
  const BranchConfig second{"main", "", "/games/b", false, true};
  ASSERT_TRUE(store_.SetBranchConfig("1042", second));
  auto game = store_.Get("1042");
  ASSERT_TRUE(game);
  EXPECT_EQ(game->AppID, "1042");
  ASSERT_EQ(game->Branches.size(), 1U);
  EXPECT_EQ(game->Branches.at("main"), second) << "the second record replaces the first whole";
  // One event for each save, in the order of the saves.
  EXPECT_EQ(published_, (std::vector<BranchConfig>{first, second}));
  // Compares the exact text. The empty password and the false flag are left out of the file, so
  // only the name, the path and the true flag remain.
  EXPECT_EQ(*ReadFile(File("1042")),
            "{\n  \"AppID\": \"1042\",\n  \"Branches\": {\n    \"main\": {\n      \"BranchName\": \"main\",\n"
            "      \"InstallPath\": \"/games/b\",\n      \"UpdateInBackground\": true\n    }\n  }\n}");
  // The app is known by now, so the error names the missing branch instead of the missing game.
  EXPECT_EQ(store_.GetBranchConfig("1042", "beta").error().Message(), "game config branch not found");
}

TEST_F(ConfigStoreTest, AnotherAppIdInTheFileLeavesItUntouched) {
  ASSERT_TRUE(MkdirAll(tmp_.Path() + "/games", 0755));
  // The file is named for app 1042 but says it belongs to app 7. Saving must fail and leave both
  // the file and the bus alone.
  const std::string text = R"({"AppID":"7","Branches":{}})";
  ASSERT_TRUE(WriteFile(File("1042"), text));
  auto s = store_.SetBranchConfig("1042", BranchConfig{"main", "", "/x"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "the provided appID does not match the one in the config");
  EXPECT_EQ(*ReadFile(File("1042")), text);
  EXPECT_TRUE(published_.empty());
  // The app ID becomes part of the file name: "../escape" would lead from games/ up to escape.json
  // in the folder above, so it is refused.
  EXPECT_TRUE(store_.SetBranchConfig("../escape", BranchConfig{"main", "", "/x"}).error().Is(ErrInvalidAppId));
  EXPECT_FALSE(*Exists(tmp_.Path() + "/escape.json"));
}

TEST_F(ConfigStoreTest, BranchPasswordsLiveInTheCredentialStore) {
  ASSERT_TRUE(store_.SetBranchConfig("1", BranchConfig{"beta", "hunter2", "/g"}));
  // Searches the whole text, so the password may not turn up under any key.
  EXPECT_EQ(ReadFile(File("1"))->find("hunter2"), std::string::npos) << "no password in the file";
  EXPECT_EQ(store_.GetBranchConfig("1", "beta")->BranchPassword, "hunter2");
  EXPECT_EQ(published_.back().BranchPassword, "hunter2") << "the event carries the password as entered";

  // A file from an older launcher with the password in clear: read, then moved at the next write.
  ASSERT_TRUE(
      WriteFile(File("2"), R"({"AppID":"2","Branches":{"old":{"BranchName":"old","BranchPassword":"clear"}}})"));
  EXPECT_EQ(store_.GetBranchConfig("2", "old")->BranchPassword, "clear");
  // Saving "new" rewrites the file with all its branches, which is when the clear password of
  // "old" leaves it.
  ASSERT_TRUE(store_.SetBranchConfig("2", BranchConfig{"new", "", "/n"}));
  EXPECT_EQ(ReadFile(File("2"))->find("clear"), std::string::npos);
  // The move must not lose the password: it is gone from the file but still returned.
  EXPECT_EQ(store_.GetBranchConfig("2", "old")->BranchPassword, "clear");

  ASSERT_TRUE(store_.SetBranchConfig("1", BranchConfig{"beta", "", "/g"}));
  EXPECT_EQ(store_.GetBranchConfig("1", "beta")->BranchPassword, "") << "clearing the password removes it";
}

TEST_F(ConfigStoreTest, AFailedPasswordReadIsNeverTakenForAnEmptyPassword) {
  ASSERT_TRUE(store_.SetBranchConfig("1", BranchConfig{"beta", "hunter2", "/g"}));
  // A new session whose keyring refuses the read (locked, or its daemon gone).
  ConfigStore session(tmp_.Path(), creds_, bus_);
  // From here each read of a credential fails, although the entry is still there.
  creds_.InjectFaults({.get = Error::New("keyring locked")});
  // The branch is still returned, with an empty password, so the caller sees no error from the
  // keyring.
  EXPECT_EQ(session.GetBranchConfig("1", "beta")->BranchPassword, "");
  creds_.InjectFaults({});
  // The keyring works again, but the session keeps the empty result of its first try.
  EXPECT_EQ(session.GetBranchConfig("1", "beta")->BranchPassword, "") << "asked once a session, not at every read";

  // Saving another branch of the game writes the unreadable one back with
  // an empty password: the stored one stays.
  ASSERT_TRUE(session.SetBranchConfig("1", BranchConfig{"main", "", "/m"}));
  // Taking that empty password for a cleared one would have deleted the entry. The store has to
  // tell "could not be read" from "cleared on purpose".
  EXPECT_EQ(creds_.Entries().at({std::string(kAppId), "branch-password:1.beta"}), "hunter2");
  // A fresh store has nothing remembered, so it asks again and gets the real password.
  EXPECT_EQ(ConfigStore(tmp_.Path(), creds_, bus_).GetBranchConfig("1", "beta")->BranchPassword, "hunter2");

  // A save with a password refreshes the session's copy.
  ASSERT_TRUE(session.SetBranchConfig("1", BranchConfig{"beta", "swordfish", "/g"}));
  EXPECT_EQ(session.GetBranchConfig("1", "beta")->BranchPassword, "swordfish");
  EXPECT_EQ(creds_.Entries().at({std::string(kAppId), "branch-password:1.beta"}), "swordfish");
}

TEST_F(ConfigStoreTest, ForgettingBranchesTakesTheirPasswordsAndFinallyTheFile) {
  ASSERT_TRUE(store_.SetBranchConfig("1", BranchConfig{"beta", "hunter2", "/b"}));
  ASSERT_TRUE(store_.SetBranchConfig("1", BranchConfig{"main", "", "/m"}));
  ASSERT_TRUE(store_.RemoveBranchConfig("1", "beta"));
  EXPECT_TRUE(store_.GetBranchConfig("1", "beta").error().Is(ErrGameConfigBranchNotFound));
  // Looks in the credential store directly, since the missing branch alone would not show that its
  // password was deleted.
  EXPECT_TRUE(creds_.Get(orv::kAppId, "branch-password:1.beta").error().Is(ErrCredentialNotFound));
  EXPECT_EQ(store_.GetBranchConfig("1", "main")->InstallPath, "/m") << "the other branch stays";
  EXPECT_TRUE(store_.RemoveBranchConfig("1", "beta")) << "gone already: no error";
  ASSERT_TRUE(store_.RemoveBranchConfig("1", "main"));
  // Removing the last branch deletes the file, so the next removal runs with no file at all and
  // must still succeed.
  EXPECT_FALSE(*Exists(File("1"))) << "no branch left: no file";
  EXPECT_TRUE(store_.RemoveBranchConfig("1", "main"));
  // Saved without a password, so a leftover entry for the same app and branch would show up in the
  // next check.
  ASSERT_TRUE(store_.SetBranchConfig("1", BranchConfig{"beta", "", "/b"}));
  EXPECT_EQ(store_.GetBranchConfig("1", "beta")->BranchPassword, "") << "installed again: the old password stays gone";
}

TEST_F(ConfigStoreTest, AllSkipsWhatIsNotAGameFile) {
  // Saved as 20, then 10, so the sorted result cannot come from the order of saving.
  ASSERT_TRUE(store_.SetBranchConfig("20", BranchConfig{"main"}));
  ASSERT_TRUE(store_.SetBranchConfig("10", BranchConfig{"main"}));
  // One case each: a folder with the right ending, a file with the wrong one, and a .json file
  // that does not parse.
  ASSERT_TRUE(MkdirAll(tmp_.Path() + "/games/folder.json", 0755));
  ASSERT_TRUE(WriteFile(tmp_.Path() + "/games/notes.txt", "x"));
  ASSERT_TRUE(WriteFile(tmp_.Path() + "/games/broken.json", "{"));
  // Parses but has no AppID, so it is listed with an empty ID, which sorts first.
  ASSERT_TRUE(WriteFile(tmp_.Path() + "/games/.json", R"({"Branches":{}})"));
  std::vector<std::string> ids;
  for (const auto& g : store_.All()) ids.push_back(g.AppID);
  EXPECT_EQ(ids, (std::vector<std::string>{"", "10", "20"}));
}

TEST_F(ConfigStoreTest, StartConfigurationAndProductVersionErrors) {
  const std::string install = tmp_.Path() + "/game";
  ASSERT_TRUE(MkdirAll(install + "/orvanta", 0755));
  // The install folder exists but holds no configuration yet.
  EXPECT_TRUE(GetGameLauncherConfig(install).error().Is(ErrGameLauncherConfigNotFound));
  // The two files differ in what they hold: the outer has a start profile and no name, the inner a
  // name and an empty profile list.
  ASSERT_TRUE(
      WriteFile(install + "/orvanta-launcher.json", R"({"startProfiles":[{"label":"outer","startExec":"a"}]})"));
  ASSERT_TRUE(WriteFile(install + "/orvanta/orvanta-launcher.json", R"({"appName":"K","startProfiles":[]})"));
  auto launcher = GetGameLauncherConfig(install);
  ASSERT_TRUE(launcher);
  EXPECT_EQ(launcher->AppName, "K") << "the one in the orvanta folder wins";

  GameBranchService branches(store_);
  ASSERT_TRUE(store_.SetBranchConfig("1", BranchConfig{"main", "", install}));
  // Follows from the inner file winning: its list is empty, and the outer file's profile is not
  // used to fill the gap.
  EXPECT_EQ(branches.GetExeProductVersion("1", "main").error().Message(), "no start profiles found");
  // Only the name is given, so the install path is empty and must be reported before any file is
  // looked for.
  ASSERT_TRUE(store_.SetBranchConfig("1", BranchConfig{"nopath"}));
  EXPECT_EQ(branches.GetExeProductVersion("1", "nopath").error().Message(), "install path is not set");
}

TEST(SafePathTest, ExecutablesMustStayInsideTheInstallFolder) {
  TempDir tmp;
  const std::string base = tmp.Path() + "/game";
  ASSERT_TRUE(MkdirAll(base + "/bin", 0755));
  ASSERT_TRUE(WriteFile(base + "/bin/krelon", "x"));
  ASSERT_TRUE(WriteFile(tmp.Path() + "/outside", "x"));
  struct Case {
    // An empty error means the path must be accepted. Otherwise it is the start of the expected
    // message, as details may follow it.
    std::string base, rel, error;
  };
  // The target must exist before its place is judged: "../outside" is a real file and gives the
  // escape error, while "../missing" lies outside too but fails as an invalid path. Dots that lead
  // back inside are accepted.
  std::vector<Case> cases = {
      {base, "bin/krelon", ""},
      {base, "bin/../bin/krelon", ""},
      {base, "../outside", "path escapes base directory"},
      {base, "bin/missing", "unsafe or invalid path: "},
      {base, "../missing", "unsafe or invalid path: "},
  };
  // By its name this link lies in the install folder, but its target does not, so comparing path
  // text alone would let it through.
  ASSERT_TRUE(MakeSymlink(tmp.Path() + "/outside", base + "/bin/link"));
  ASSERT_TRUE(MakeSymlink(base, tmp.Path() + "/linked-game"));
  // Wine reports success for links it does not make: the link cases need real ones.
  if (Lstat(base + "/bin/link")) {
    // Base and file must both be resolved before they are compared. With only the file resolved,
    // everything under linked-game would seem to lie outside it.
    cases.insert(cases.end(), {{base, "bin/link", "path escapes base directory"},
                               // An install folder reached through a link (a second disk): inside, as resolved.
                               {tmp.Path() + "/linked-game", "bin/krelon", ""},
                               {tmp.Path() + "/linked-game", "bin/link", "path escapes base directory"},
                               {tmp.Path() + "/linked-game", "../outside", "path escapes base directory"}});
  }
  for (const Case& c : cases) {
    auto r = safePath(c.base, c.rel);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.rel << ": " << r.error().Message();
      // The accepted cases share one expected result: the resolved path, without dots and without
      // linked-game in it.
      EXPECT_EQ(*r, base + "/bin/krelon");
    } else {
      ASSERT_FALSE(r) << c.rel;
      EXPECT_TRUE(r.error().Message().starts_with(c.error)) << c.rel << ": " << r.error().Message();
    }
  }
  // Only the value after "=" is hidden, and the other argument stays as it is. The six letters of
  // "secret" become eight stars, so the mask does not give away the length.
  EXPECT_EQ(MaskSessionToken({"-windowed", "-aicst=secret"}),
            (std::vector<std::string>{"-windowed", "-aicst=********"}));
}

}  // namespace
}  // namespace orv::game
