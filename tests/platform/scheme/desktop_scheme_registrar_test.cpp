// Registering the URL scheme on Linux: the desktop entry and
// default-applications list on a temporary XDG tree, their quoting and
// merging rules.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/fs.h"
#include "platform/scheme/scheme_registrar.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

TEST(DesktopEntryTest, ExecArgumentQuoting) {
  // Each pair is a raw path and the exact text expected in the file. A quote in /a"b first becomes
  // \" and then, with the backslash doubled, \\"; a backslash in the path becomes two and then
  // four. A percent sign is doubled because Exec uses it for field codes, but it does not by
  // itself call for quotes, so /100%/x stays bare.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Bare where nothing is reserved: the generic opener of xdg-open reads
      // the first word of Exec, quotes and all, as the program.
      {"/opt/orvanta/orvanta-launcher", "/opt/orvanta/orvanta-launcher"},
      {"/home/rook/.local/bin/orvanta-launcher", "/home/rook/.local/bin/orvanta-launcher"},
      {"/home/rook/Orvanta Industries/launcher", R"("/home/rook/Orvanta Industries/launcher")"},
      {"/a'b", R"("/a'b")"},
      {"/a~b(1)", "\"/a~b(1)\""},
      {"", R"("")"},
      // Reserved characters take a backslash inside the quotes, and every
      // backslash is then doubled as a string escape of the file.
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$HOME`id`", R"("/a\\$HOME\\`id\\`")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/x", "/100%%/x"},
      {"/100% x", R"("/100%% x")"},
      {"/a\nb", R"("/a\nb")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(DesktopExecArgument(in), want) << in;
}

// The merge has to leave every foreign line alone and end with exactly one line for the scheme in
// the [Default Applications] group.
TEST(DesktopEntryTest, DefaultApplicationMerge) {
  const std::string ours = "x-scheme-handler/orvanta=orvanta-url-handler.desktop";
  // In order: an empty list gets the group; a list without the group gets it at the end after a
  // blank line; a new line goes at the end of its group, before the blank line that precedes the
  // next one; an old value is replaced where it stands, even with spaces around the equals sign,
  // and a missing final newline is added; a longer key that merely starts with ours is no match.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "[Default Applications]\n" + ours + "\n"},
      {"[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + ours + "\n"},
      {"[Default Applications]\nx-scheme-handler/http=firefox.desktop\n\n[Added "
       "Associations]\nimage/png=eog.desktop;\n",
       "[Default Applications]\nx-scheme-handler/http=firefox.desktop\n" + ours +
           "\n\n[Added Associations]\nimage/png=eog.desktop;\n"},
      {"# mine\n[Default Applications]\nx-scheme-handler/orvanta = old.desktop\ntext/html=firefox.desktop",
       "# mine\n[Default Applications]\n" + ours + "\ntext/html=firefox.desktop\n"},
      {"[Default Applications]\nx-scheme-handler/orvantax=other.desktop\n",
       "[Default Applications]\nx-scheme-handler/orvantax=other.desktop\n" + ours + "\n"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(SetDefaultApplication(in, "x-scheme-handler/orvanta", "orvanta-url-handler.desktop"), want) << in;
    // Feeding the result back in takes the replacing path even for cases that first took the
    // inserting one.
    EXPECT_EQ(SetDefaultApplication(want, "x-scheme-handler/orvanta", "orvanta-url-handler.desktop"), want)
        << "a second run changes nothing";
  }
}

// Removal needs the key and our own entry as its value, both inside [Default Applications]. The
// same line under [Added Associations] stays, an emptied group keeps its header, and a list with
// nothing to remove comes back unchanged, without even a final newline added.
TEST(DesktopEntryTest, DefaultApplicationRemoval) {
  const std::string ours = "x-scheme-handler/orvanta=orvanta-url-handler.desktop";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[Default Applications]\n" + ours + "\n", "[Default Applications]\n"},
      {"[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/orvanta = orvanta-url-handler.desktop\n"
       "[Added Associations]\n" +
           ours + ";\n",
       "[Default Applications]\ntext/html=firefox.desktop\n[Added Associations]\n" + ours + ";\n"},
      // The user pointed the scheme elsewhere: theirs stays.
      {"[Default Applications]\nx-scheme-handler/orvanta=other.desktop",
       "[Default Applications]\nx-scheme-handler/orvanta=other.desktop"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(RemoveDefaultApplication(in, "x-scheme-handler/orvanta", "orvanta-url-handler.desktop"), want) << in;
  }
}

// Points every path of the registrar into a temporary tree, so the real user's entries are not
// touched.
class DesktopSchemeRegistrarTest : public ::testing::Test {
 protected:
  // Neither data/applications nor config is created here; tests that need a folder beforehand make
  // it, and the others rely on Register to do so. The update tool is a script that appends its
  // arguments to update-calls beside itself, which lets a test see how it was called.
  void SetUp() override {
    options_ = {.applications_dir = tmp_.Path() + "/data/applications",
                .mimeapps_path = tmp_.Path() + "/config/mimeapps.list",
                .update_tool = tmp_.Path() + "/update-db"};
    ASSERT_TRUE(
        WriteFile(options_.update_tool, "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/update-calls\"\n", 0755));
  }
  TempDir tmp_;
  // Tests that need other settings change these before they build the registrar.
  DesktopSchemeRegistrarOptions options_;
};

TEST_F(DesktopSchemeRegistrarTest, RegisterWritesTheEntryAndTheDefault) {
  ASSERT_TRUE(MkdirAll(tmp_.Path() + "/config", 0755));
  ASSERT_TRUE(WriteFile(options_.mimeapps_path, "[Default Applications]\ntext/html=firefox.desktop\n"));
  DesktopSchemeRegistrar reg(options_);
  EXPECT_FALSE(reg.IsRegistered("orvanta"));
  // The space in the folder name forces the quoted form of Exec expected below.
  const std::string program = tmp_.Path() + "/Orvanta Launcher/orvanta-launcher";
  ASSERT_TRUE(reg.Register("orvanta", program));
  EXPECT_TRUE(reg.IsRegistered("orvanta"));
  EXPECT_FALSE(reg.IsRegistered("other"));

  EXPECT_EQ(ReadFile(options_.applications_dir + "/orvanta-url-handler.desktop").value_or(""),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Orvanta Launcher\n"
            "Comment=Opens orvanta links in the Orvanta Launcher\n"
            "Exec=\"" +
                program +
                "\" %u\n"
                "Terminal=false\n"
                "NoDisplay=true\n"
                "MimeType=x-scheme-handler/orvanta;\n");
  EXPECT_EQ(ReadFile(options_.mimeapps_path).value_or(""),
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/orvanta=orvanta-url-handler.desktop\n");
  // A single line shows that the tool ran once, with the applications folder as its argument.
  EXPECT_EQ(ReadFile(tmp_.Path() + "/update-calls").value_or(""), options_.applications_dir + "\n");

  // Registering again rewrites the same entries.
  const std::string first = ReadFile(options_.mimeapps_path).value_or("");
  // The list names only the entry file, not the program, so a moved program changes the Exec line
  // and leaves the list as it was. This path has no reserved characters and therefore appears
  // without quotes.
  ASSERT_TRUE(reg.Register("orvanta", "/elsewhere/orvanta-launcher"));
  EXPECT_EQ(ReadFile(options_.mimeapps_path).value_or(""), first);
  EXPECT_NE(ReadFile(options_.applications_dir + "/orvanta-url-handler.desktop")
                .value_or("")
                .find("Exec=/elsewhere/orvanta-launcher %u\n"),
            std::string::npos);
}

TEST_F(DesktopSchemeRegistrarTest, UnregisterLeavesTheRestOfTheList) {
  DesktopSchemeRegistrar reg(options_);
  ASSERT_TRUE(reg.Register("orvanta", "/opt/orvanta-launcher"));
  // The list ends inside [Default Applications], so the appended line becomes a second default in
  // the same group as ours.
  ASSERT_TRUE(
      WriteFile(options_.mimeapps_path, ReadFile(options_.mimeapps_path).value() + "text/html=firefox.desktop\n"));
  for (int round = 0; round < 2; ++round) {  // the second finds nothing to do
    ASSERT_TRUE(reg.Unregister("orvanta")) << round;
    EXPECT_FALSE(reg.IsRegistered("orvanta"));
    EXPECT_EQ(ReadFile(options_.mimeapps_path).value_or(""), "[Default Applications]\ntext/html=firefox.desktop\n");
  }
}

TEST_F(DesktopSchemeRegistrarTest, AnAdministratorRegistersForTheInvokingUser) {
  // Giving a file to another user takes root on Linux.
  if (::geteuid() != 0) GTEST_SKIP() << "handing files over needs the administrator";
  // The folders do not exist yet: every one made is the user's too.
  options_.applications_dir = tmp_.Path() + "/home/.local/share/applications";
  options_.mimeapps_path = tmp_.Path() + "/home/.config/mimeapps.list";
  // Only this folder exists before Register runs, and it belongs to root; the check at the end
  // relies on that.
  ASSERT_TRUE(MkdirAll(tmp_.Path() + "/home", 0755));
  // Two different numbers, so that a swapped user and group would show. Ownership is numeric, so
  // no such account has to exist.
  options_.owner = DesktopSchemeRegistrarOptions::Owner{.uid = 4321, .gid = 4322};
  DesktopSchemeRegistrar reg(options_);
  ASSERT_TRUE(reg.Register("orvanta", "/opt/orvanta-launcher"));
  // Lists each folder level as well as the two files: one level left with root would keep the user
  // from adding files there.
  for (const char* path : {"/home/.local", "/home/.local/share", "/home/.local/share/applications",
                           "/home/.local/share/applications/orvanta-url-handler.desktop", "/home/.config",
                           "/home/.config/mimeapps.list"}) {
    struct stat st {};
    ASSERT_EQ(::stat((tmp_.Path() + path).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 4321U) << path;
    EXPECT_EQ(st.st_gid, 4322U) << path;
  }
  struct stat home {};
  ASSERT_EQ(::stat((tmp_.Path() + "/home").c_str(), &home), 0);
  EXPECT_EQ(home.st_uid, 0U) << "a folder that was there is left as it was";
}

TEST_F(DesktopSchemeRegistrarTest, MissingFoldersToolAndLinkedList) {
  // The user's list is a link into a folder of their own: it stays a link.
  ASSERT_TRUE(MkdirAll(tmp_.Path() + "/dotfiles", 0755));
  ASSERT_TRUE(WriteFile(tmp_.Path() + "/dotfiles/mimeapps.list", "[Added Associations]\n"));
  ASSERT_TRUE(MkdirAll(tmp_.Path() + "/config", 0755));
  ASSERT_EQ(::symlink((tmp_.Path() + "/dotfiles/mimeapps.list").c_str(), options_.mimeapps_path.c_str()), 0);
  // A tool that cannot be found must not make Register fail; the entry and the list are still
  // written.
  options_.update_tool = "orvanta-no-such-tool";
  DesktopSchemeRegistrar reg(options_);
  ASSERT_TRUE(reg.Register("orvanta", "/opt/orvanta-launcher"));
  // Lstat looks at the link itself. Replacing the list with a new file at this path would turn the
  // link into a plain file and leave the user's own copy stale.
  EXPECT_TRUE(S_ISLNK(Lstat(options_.mimeapps_path).value().mode));
  EXPECT_EQ(ReadFile(tmp_.Path() + "/dotfiles/mimeapps.list").value_or(""),
            "[Added Associations]\n\n[Default Applications]\n"
            "x-scheme-handler/orvanta=orvanta-url-handler.desktop\n");
}

TEST_F(DesktopSchemeRegistrarTest, FailuresKeepTheSystemError) {
  // A plain file takes the place of the data folder, so data/applications cannot be created, and
  // Register fails before it gets to the list.
  ASSERT_TRUE(WriteFile(tmp_.Path() + "/data", "a file where a folder belongs"));
  DesktopSchemeRegistrar reg(options_);
  auto s = reg.Register("orvanta", "/opt/orvanta-launcher");
  ASSERT_FALSE(s);
  ASSERT_NE(s.error().As<SystemError>(), nullptr) << s.error().Message();
  EXPECT_FALSE(reg.IsRegistered("orvanta"));
  EXPECT_FALSE(Exists(options_.mimeapps_path).value()) << "nothing half-done";

  // Default options name no folder, which gives an error with a message of its own instead of a
  // system error.
  DesktopSchemeRegistrar nowhere({});
  EXPECT_EQ(nowhere.Register("orvanta", "/opt/orvanta-launcher").error().Message(),
            "no folder for desktop entries is known");
  EXPECT_FALSE(nowhere.IsRegistered("orvanta"));
}

TEST(DesktopSchemeRegistrarDefaults, FollowTheXdgVariables) {
  TempDir tmp;
  ::setenv("XDG_DATA_HOME", (tmp.Path() + "/d").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp.Path() + "/c").c_str(), 1);
  auto o = DefaultDesktopSchemeRegistrarOptions();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->applications_dir, tmp.Path() + "/d/applications");
  EXPECT_EQ(o->mimeapps_path, tmp.Path() + "/c/mimeapps.list");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", (tmp.Path() + "/home").c_str(), 1);
  // The XDG rules accept only absolute paths, so the relative value counts as unset and the folder
  // comes from HOME.
  EXPECT_EQ(DefaultDesktopSchemeRegistrarOptions()->applications_dir, tmp.Path() + "/home/.local/share/applications");
  // An owner is set only when an administrator acts for another user.
  EXPECT_FALSE(DefaultDesktopSchemeRegistrarOptions()->owner);

  // An administrator asked by a user works in that user's home, whatever
  // the administrator's own variables say.
  if (::geteuid() == 0) {
    // Any account with an entry in the user database would do; its uid and home are what the
    // results are compared with.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ::setenv("PKEXEC_UID", std::to_string(nobody->pw_uid).c_str(), 1);
    // The variable is cleared before the assertions, since a failing ASSERT leaves the test at
    // once and would otherwise keep it set.
    auto as_user = DefaultDesktopSchemeRegistrarOptions();
    ::unsetenv("PKEXEC_UID");
    ASSERT_TRUE(as_user);
    EXPECT_EQ(as_user->applications_dir, JoinPath(nobody->pw_dir, ".local/share/applications"));
    // XDG_CONFIG_HOME still holds an absolute path here, so this shows that the invoking user's
    // home wins over it.
    EXPECT_EQ(as_user->mimeapps_path, JoinPath(nobody->pw_dir, ".config/mimeapps.list"));
    ASSERT_TRUE(as_user->owner);
    EXPECT_EQ(as_user->owner->uid, nobody->pw_uid);
  }
}

}  // namespace
}  // namespace orv
