// Installing the launcher for the user on a temporary tree (XDG folders on
// Linux; program, Start menu and a classes key of the test's own on
// Windows): a small program stands in for the launcher, so that starting the
// installed copy is a real process whose start can be seen.
#include "app/self_install.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "app/handlers/launcher_path.h"
#include "base/fs.h"
#include "platform/system/process.h"
#include "test_util/env.h"
#include "test_util/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "base/windows_text.h"
#endif

namespace orv {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
// The installed name differs from the downloaded one here, so a check on the installed copy has to
// use kInstalledName; on Linux the two are equal.
constexpr std::string_view kInstalledName = "OrvantaLauncher.exe";
constexpr std::string_view kDownloadedName = "orvanta-launcher.exe";

// The default value of a key below HKEY_CURRENT_USER; none when missing.
std::optional<std::string> RegistryText(const std::string& key) {
  wchar_t data[1024];
  // The size is in bytes, not characters, as RegGetValueW expects.
  DWORD size = sizeof data;
  // A null value name asks for the key's default value. A value of another type, or one longer
  // than the buffer, fails as a missing key does and also yields nullopt. On success the text is
  // null-terminated, so it can be converted as it stands.
  if (::RegGetValueW(HKEY_CURRENT_USER, Utf8ToWide(key).c_str(), nullptr, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return WideToUtf8(data);
}

// Whether the shortcut file is one (its header) and leads into `dir` (its
// working folder, which the file keeps as UTF-16 text).
bool ShortcutInto(const std::string& lnk, const std::string& dir) {
  // A missing file reads as empty text, fails the header check below and gives false.
  const std::string bytes = ReadFile(lnk).value_or("");
  const std::wstring wide = Utf8ToWide(BackslashPath(dir));
  // The wide text is viewed as raw bytes, two for each UTF-16 unit on Windows, because the
  // shortcut is searched as bytes. The terminator is left out.
  const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
  // The explicit length of 4 keeps the zero bytes in the header; built from the literal alone, the
  // string would end at the first of them.
  return bytes.starts_with(std::string("\x4c\0\0\0", 4)) && bytes.find(utf16) != std::string::npos;
}
#else
constexpr std::string_view kInstalledName = "orvanta-launcher";
constexpr std::string_view kDownloadedName = "orvanta-launcher";
#endif

// Every file below `dir`, relative to it.
std::set<std::string> Tree(const std::string& dir, const std::string& rel = "") {
  std::set<std::string> out;
  // A folder that is missing or cannot be read counts as empty, so callers get a set in either
  // case.
  auto entries = ReadDir(JoinPath(dir, rel));
  if (!entries) return out;
  for (const DirEntry& e : *entries) {
    const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.is_dir) {
      // Folders are listed too, marked by a final slash, so that an empty folder left behind shows
      // up in a comparison. A folder "a" holding a file "b" gives "a/" and "a/b".
      out.insert(path + "/");
      // The root stays the same and only the relative part grows, so names from each depth are
      // relative to the first call's folder.
      out.merge(Tree(dir, path));
    } else {
      out.insert(path);
    }
  }
  return out;
}

// Gives each test a temporary tree with a downloaded program, its settings and icons, and things
// the user had before. Tests take a Tree() of it before and after installing to see what was added
// or left. On Windows the classes key lies in the real registry, outside that tree, so it needs
// its own cleanup.
class SelfInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program folder has spaces in its path, which is why later checks look at quoting and at
    // a link without spaces. The classes key takes the temporary folder's base name, which keeps
    // it apart from the user's real classes.
    places_ = {.program_dir = Data() + "/Orvanta Industries/Orvanta Launcher",
               .applications_dir = Data() + "/applications",
               .icons_dir = Data() + "/icons/hicolor",
               .mimeapps_path = tmp_.Path() + "/config/mimeapps.list",
               .bin_dir = tmp_.Path() + "/home/.local/bin",
               .update_tool = "",
               .start_menu_dir = tmp_.Path() + "/Start Menu/Programs",
               .classes_key = "Software\\OrvantaTest\\" + BaseName(tmp_.Path()) + "\\Classes"};
    // The downloaded program: it notes where it was started from and with what.
    ASSERT_TRUE(MkdirAll(tmp_.Path() + "/Downloads", 0755));
    ASSERT_TRUE(CopyFileAtomic(STAND_IN_PATH, Downloaded()));
    SetEnv("ORV_START_NOTES", tmp_.Path() + "/started");
#ifdef _WIN32
    ASSERT_TRUE(MkdirAll(places_.start_menu_dir, 0755)) << "the Start menu is there before";
#endif
    ASSERT_TRUE(WriteFile(tmp_.Path() + "/Downloads/orvanta-settings.json", R"({"apiBase":"http://127.0.0.1:9"})"));
    // Reserving first keeps the strings where they are while the assets refer to them. Without it,
    // growing the vector would move them, and a short text such as "png of 16" is commonly stored
    // inside the string object itself, so earlier assets would be left dangling.
    icons_.reserve(std::size(kIconSizes));
    for (const int size : kIconSizes) {
      // Each size gets its own content, so an icon installed under the wrong size fails the
      // comparison.
      icons_.push_back(fmt::format("png of {}", size));
      assets_.Add(fmt::format("/img/icon/orvanta-{}.png", size), icons_.back());
    }
    // What the user had before: another program's entry, their own
    // defaults, and a game with its data.
    ASSERT_TRUE(MkdirAll(places_.applications_dir, 0755));
    ASSERT_TRUE(WriteFile(places_.applications_dir + "/editor.desktop", "[Desktop Entry]\n"));
    ASSERT_TRUE(MkdirAll(tmp_.Path() + "/config", 0755));
    ASSERT_TRUE(WriteFile(places_.mimeapps_path, "[Default Applications]\ntext/html=firefox.desktop\n"));
    ASSERT_TRUE(MkdirAll(tmp_.Path() + "/Games/Orvanta Industries/Krelon", 0755));
    ASSERT_TRUE(WriteFile(tmp_.Path() + "/Games/Orvanta Industries/Krelon/krelon", "game"));
    // Linux and Windows are both pointed at the same folder, so the uninstall message about the
    // launcher's settings can be checked with one text.
    SetEnv("XDG_CONFIG_HOME", tmp_.Path() + "/config");
    SetEnv("APPDATA", tmp_.Path() + "/config");
  }
#ifdef _WIN32
  // The temporary folder's removal does not reach the registry, so the whole test key goes here,
  // including the level above Classes.
  void TearDown() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToWide("Software\\OrvantaTest\\" + BaseName(tmp_.Path())).c_str());
  }
#endif

  std::string Data() const { return tmp_.Path() + "/data"; }
  std::string Downloaded() const { return tmp_.Path() + "/Downloads/" + std::string(kDownloadedName); }
  SelfInstallSource Source() const { return {.program = Downloaded(), .assets = &assets_}; }

  TempDir tmp_;
  SelfInstallPlaces places_;
  // Declared before assets_, so it is destroyed after them and the texts outlive what points to
  // them.
  std::vector<std::string> icons_;  // the assets point into these
  shell::AssetSet assets_;
};

// Tree snapshots carry this test: `before` is what uninstalling must return to, `installed` is
// what a repeated install must reproduce.
TEST_F(SelfInstallTest, InstallTwiceThenUninstallTwice) {
  const std::set<std::string> before = Tree(tmp_.Path());
  auto program = InstallForUser(places_, Source());
  ASSERT_TRUE(program) << program.error().Message();
  EXPECT_EQ(*program, places_.program_dir + "/" + std::string(kInstalledName));
  // The two fallbacks differ on purpose: if both files were missing, "" against "?" would still
  // fail.
  EXPECT_EQ(ReadFile(*program).value_or(""), ReadFile(Downloaded()).value_or("?"));
  EXPECT_EQ(ReadFile(places_.program_dir + "/orvanta-settings.json").value_or(""),
            R"({"apiBase":"http://127.0.0.1:9"})");
  EXPECT_TRUE(IsInstalledCopy(*program, places_));
  EXPECT_FALSE(IsInstalledCopy(Downloaded(), places_));

#ifdef _WIN32
  EXPECT_TRUE(ShortcutInto(places_.start_menu_dir + "/Orvanta Launcher.lnk", places_.program_dir))
      << "the Start menu starts the installed copy";
  // Both parts are quoted: the program's path contains spaces, and "%1" is where Windows puts the
  // link.
  EXPECT_EQ(RegistryText(places_.classes_key + "\\orvanta\\shell\\open\\command").value_or(""),
            "\"" + BackslashPath(*program) + "\" \"%1\"")
      << "links open the installed copy";
#else
  EXPECT_EQ(Stat(*program).value().mode & 0777, 0755U);

  EXPECT_EQ(ReadFile(places_.applications_dir + "/industries.orvanta.launcher.desktop").value_or(""),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Orvanta Launcher\n"
            "Comment=Install, update and play Orvanta Industries games\n"
            "Exec=\"" +
                *program +
                "\"\n"
                "Icon=industries.orvanta.launcher\n"
                "Terminal=false\n"
                "Categories=Game;\n");
  for (size_t i = 0; i < std::size(kIconSizes); ++i) {
    const int size = kIconSizes[i];
    EXPECT_EQ(ReadFile(fmt::format("{}/icons/hicolor/{}x{}/apps/industries.orvanta.launcher.png", Data(), size, size))
                  .value_or(""),
              icons_[i]);
  }
  // Links open the installed copy through a path without spaces.
  const std::string link = places_.bin_dir + "/orvanta-launcher";
  EXPECT_EQ(ReadLink(link).value_or(""), *program);
  const std::string handler = places_.applications_dir + "/orvanta-url-handler.desktop";
  // The newlines on both sides make this match a whole line. The link needs no quotes because its
  // part of the path has no spaces.
  EXPECT_NE(ReadFile(handler).value_or("").find("\nExec=" + link + " %u\n"), std::string::npos)
      << ReadFile(handler).value_or("");
  // The validator is run where the machine has it; elsewhere this check is passed over.
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
    EXPECT_EQ(
        std::system(fmt::format("desktop-file-validate '{}' '{}/{}'", handler, places_.applications_dir, kMenuEntryFile)
                        .c_str()),
        0);
  }
  // A check that itself fails counts as "exists", so an error cannot pass for an absent cache.
  EXPECT_FALSE(Exists(places_.icons_dir + "/icon-theme.cache").value_or(true))
      << "no icon cache is made where the desktop had none";
  // The user's own default stays in place and the scheme's line joins the same section.
  EXPECT_EQ(ReadFile(places_.mimeapps_path).value_or(""),
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/orvanta=orvanta-url-handler.desktop\n");
  if (std::system("command -v xdg-mime >/dev/null 2>&1") == 0) {
    // This file lies inside the tree under comparison, so it is removed again before the next
    // snapshot; left there, it would make the final comparison with `before` fail.
    const std::string out = tmp_.Path() + "/xdg-mime.out";
    // The folders are set for this one command, so xdg-mime reads the test's mimeapps.list instead
    // of the real user's.
    EXPECT_EQ(std::system(fmt::format("HOME={0} XDG_DATA_HOME={0}/data XDG_CONFIG_HOME={0}/config xdg-mime query "
                                      "default x-scheme-handler/orvanta > {1} 2>&1",
                                      tmp_.Path(), out)
                              .c_str()),
              0);
    EXPECT_EQ(ReadFile(out).value_or(""), "orvanta-url-handler.desktop\n");
    (void)Remove(out);
  }
#endif

  // Again, from the download and from the installed copy itself: the same files.
  const std::set<std::string> installed = Tree(tmp_.Path());
  ASSERT_TRUE(InstallForUser(places_, Source()));
  ASSERT_TRUE(InstallForUser(places_, SelfInstallSource{.program = *program, .assets = &assets_}));
  EXPECT_EQ(Tree(tmp_.Path()), installed);
  // Tree compares names and not contents, so this catches a copy of the program onto itself that
  // emptied or damaged it.
  EXPECT_EQ(ReadFile(*program).value_or(""), ReadFile(Downloaded()).value_or("?"));

  auto removed = UninstallForUser(places_);
  ASSERT_TRUE(removed) << removed.error().Message();
#ifdef _WIN32
  // Six entries: the scheme, the shortcut, two for the program and its settings file, and two for
  // the nested folders that held them.
  EXPECT_EQ(removed->size(), 1 + 1 + 2 + 2) << "scheme, shortcut, program, folders";
  EXPECT_FALSE(RegistryText(places_.classes_key + "\\orvanta\\shell\\open\\command"));
  EXPECT_EQ(Tree(tmp_.Path()), before);
#else
  EXPECT_EQ(removed->size(), 1 + 1 + std::size(kIconSizes) + 1 + 2 + 2)
      << "scheme, menu, icons, link, program, folders";
  std::set<std::string> left = Tree(tmp_.Path());
  // The icon theme's folders and ~/.local/bin are shared with other programs and stay.
  std::erase_if(left, [](const std::string& p) { return p.starts_with("data/icons/") || p.starts_with("home/"); });
  // SetUp makes neither data/icons nor home, so once those are filtered out the rest must match
  // exactly, empty folders included.
  EXPECT_EQ(left, before);
  EXPECT_EQ(ReadFile(places_.mimeapps_path).value_or(""), "[Default Applications]\ntext/html=firefox.desktop\n");
#endif

  // Uninstalling with nothing installed is a success with an empty list, not an error; the command
  // relies on this to report that nothing was removed.
  removed = UninstallForUser(places_);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
}

#ifndef _WIN32
// A file of the user's where the link would go stays theirs; links then
// start the program by its own path, quoted.
TEST_F(SelfInstallTest, TheUsersOwnFileWhereTheLinkGoesStays) {
  const std::string link = places_.bin_dir + "/orvanta-launcher";
  ASSERT_TRUE(MkdirAll(places_.bin_dir, 0755));
  ASSERT_TRUE(WriteFile(link, "#!/bin/sh\n", 0755));
  auto program = InstallForUser(places_, Source());
  ASSERT_TRUE(program);
  EXPECT_EQ(ReadFile(link).value_or(""), "#!/bin/sh\n");
  EXPECT_NE(ReadFile(places_.applications_dir + "/orvanta-url-handler.desktop")
                .value_or("")
                .find("\nExec=\"" + *program + "\" %u\n"),
            std::string::npos);
  ASSERT_TRUE(UninstallForUser(places_));
  // Uninstalling must also tell the user's file from a link of its own, or it would delete a
  // script it did not write.
  EXPECT_EQ(ReadFile(link).value_or(""), "#!/bin/sh\n");
}

// Desktops that cache: the desktop database and an icon cache the desktop
// made follow an install and an uninstall, with the system's own tools.
TEST_F(SelfInstallTest, TheDesktopsCachesFollowInstallAndUninstall) {
  for (const char* tool : {"update-desktop-database", "gtk-update-icon-cache"}) {
    // A missing tool fails the test instead of skipping it, so the cache checks cannot drop out
    // unnoticed.
    ASSERT_EQ(std::system(fmt::format("command -v {} >/dev/null", tool).c_str()), 0)
        << tool << " is missing: scripts/install-deps installs it";
  }
  places_.update_tool = "update-desktop-database";
  places_.icon_cache_tool = "gtk-update-icon-cache";
  const std::string cache = places_.icons_dir + "/icon-theme.cache";
  const std::string mimeinfo = places_.applications_dir + "/mimeinfo.cache";
  ASSERT_TRUE(MkdirAll(places_.icons_dir + "/48x48/apps", 0755));
  ASSERT_TRUE(WriteFile(places_.icons_dir + "/48x48/apps/editor.png", icons_[2]));
  // The cache has to exist beforehand, as an install does not create one. The -t option lets the
  // tool work without an index.theme, which this folder lacks, and -f builds the cache even if one
  // looks current.
  ASSERT_EQ(std::system(fmt::format("gtk-update-icon-cache -q -t -f '{}'", places_.icons_dir).c_str()), 0);
  ASSERT_TRUE(Exists(cache).value_or(false));

  ASSERT_TRUE(InstallForUser(places_, Source()));
  EXPECT_NE(ReadFile(mimeinfo).value_or("").find("x-scheme-handler/orvanta=orvanta-url-handler.desktop;"),
            std::string::npos)
      << ReadFile(mimeinfo).value_or("(none)");
  std::string icons = ReadFile(cache).value_or("");
  EXPECT_NE(icons.find(kIconName), std::string::npos) << "the cache lists the launcher's icon";
  EXPECT_NE(icons.find("editor"), std::string::npos);
  // GTK ignores an icon cache older than its folder, so the refresh has to come after the last
  // change to the folder; equal times are accepted.
  EXPECT_GE(Stat(cache).value().mtime_ns, Stat(places_.icons_dir).value().mtime_ns) << "the desktop trusts the cache";

  ASSERT_TRUE(UninstallForUser(places_));
  // A cache file that is gone reads as empty text and passes as well.
  EXPECT_EQ(ReadFile(mimeinfo).value_or("").find("orvanta"), std::string::npos) << ReadFile(mimeinfo).value_or("");
  icons = ReadFile(cache).value_or("");
  EXPECT_EQ(icons.find(kIconName), std::string::npos) << "the launcher's icon is out of the cache";
  // Another program's icon must survive the rebuild. This also keeps the check above honest, since
  // an unreadable cache would contain no launcher icon either.
  EXPECT_NE(icons.find("editor"), std::string::npos);
}
#endif

TEST_F(SelfInstallTest, TheUsersOwnFilesInTheProgramFolderStay) {
  ASSERT_TRUE(InstallForUser(places_, Source()));
  ASSERT_TRUE(WriteFile(places_.program_dir + "/notes.txt", "mine"));
  ASSERT_TRUE(UninstallForUser(places_));
  // The program and its settings file are gone, while the folder remains because it is not empty.
  EXPECT_EQ(Tree(places_.program_dir), std::set<std::string>{"notes.txt"});
}

TEST_F(SelfInstallTest, AProgramWithoutItsIconsInstallsNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows program carries its icon in itself: no icon files are installed";
#endif
  const std::set<std::string> before = Tree(tmp_.Path());
  shell::AssetSet none;
  auto r = InstallForUser(places_, SelfInstallSource{.program = Downloaded(), .assets = &none});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "the program carries no icon /img/icon/orvanta-16.png");
  // The icons have to be checked before the first write: a failure found later would leave a
  // half-made installation in the tree.
  EXPECT_EQ(Tree(tmp_.Path()), before);
}

TEST_F(SelfInstallTest, AProgramThatCannotBeReadFailsTheCommand) {
  // A temporary file takes the place of the console so that the printed text can be read back.
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(RunInstallCommand(places_, SelfInstallSource{.program = tmp_.Path() + "/missing", .assets = &assets_},
                              false, {}, out),
            1);
  // Besides going back to the start, this is the repositioning C requires between writing to a
  // stream and reading from it.
  std::rewind(out);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  std::fclose(out);
  EXPECT_TRUE(std::string(line).starts_with("Installing Orvanta Launcher failed: ")) << line;
}

TEST_F(SelfInstallTest, TheCommandsStartTheInstalledCopyAndSayWhatStays) {
  std::FILE* out = std::tmpfile();
  ASSERT_EQ(RunInstallCommand(places_, Source(), true, {"orvanta://launch/krelon"}, out), 0);
  std::string started;
  // The installed copy runs as a separate process, so its notes appear some time after the command
  // returns. The wait is at most 250 rounds of 20 ms, five seconds, and a file not there yet reads
  // as empty.
  for (int i = 0; i < 250 && started.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    started = ReadFile(tmp_.Path() + "/started").value_or("");
  }
  // The stand-in writes its own name as the system spelt it (Windows: with "\\").
  std::replace(started.begin(), started.end(), '\\', '/');
  EXPECT_EQ(started, places_.ProgramPath() + " orvanta://launch/krelon\n");
  // Windows keeps a running program's file; the stand-in is gone before the uninstall.
  for (int i = 0;
       i < 250 && !GetProcessesRunningAtPath(places_.program_dir).value_or(std::vector<FoundProcessItem>{}).empty();
       ++i) {
    // Again five seconds at most. A failed process query counts as an empty list and ends the
    // wait.
    std::this_thread::sleep_for(20ms);
  }

  ASSERT_EQ(RunUninstallCommand(places_, out), 0);
  // The second run finds nothing to remove and still exits with 0. Both runs add to the same
  // output, which is read back below as one text.
  ASSERT_EQ(RunUninstallCommand(places_, out), 0);
  std::rewind(out);
  std::string printed;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) printed.append(buf, n);
  std::fclose(out);
  const std::string stays = "Your games and their data stay where they are, and so do the launcher's settings in " +
                            tmp_.Path() + "/config/Orvanta Industries/Orvanta Launcher.\n";
  EXPECT_TRUE(printed.starts_with("Orvanta Launcher is installed in " + places_.program_dir + ".\n")) << printed;
  // Searched for anywhere in the text, because other removed items are printed around it; the
  // beginning and the end are compared at fixed places.
  EXPECT_NE(printed.find("Removed " + places_.ProgramPath() + "\n"), std::string::npos) << printed;
  EXPECT_TRUE(printed.ends_with("Orvanta Launcher is uninstalled.\n" + stays +
                                "Orvanta Launcher is not installed for this user: nothing was removed.\n" + stays))
      << printed;
}

// The Steam shortcut starts the program where the installation puts it.
TEST(SelfInstallPlacesTest, TheInstalledProgramIsTheShortcutsTarget) {
  TempDir tmp;
#ifdef _WIN32
  // The program belongs under Local, the sibling of the Roaming folder given here, so the expected
  // path swaps that last part.
  SetEnv("APPDATA", tmp.Path() + "/AppData/Roaming");
  auto places = DefaultSelfInstallPlaces();
  ASSERT_TRUE(places) << places.error().Message();
  EXPECT_EQ(BackslashPath(places->ProgramPath()), handlers::LauncherInstallPath());
  EXPECT_EQ(places->ProgramPath(),
            tmp.Path() + "/AppData/Local/Orvanta Industries/Orvanta Launcher/OrvantaLauncher.exe");
  EXPECT_TRUE(places->start_menu_dir.ends_with("/Start Menu/Programs")) << places->start_menu_dir;
#else
  SetEnv("HOME", tmp.Path());
  // An absolute path is used, while a relative or empty one falls back to the folder under HOME.
  // The empty value comes last on purpose: it is still set when the default path is checked after
  // the loop.
  for (const char* data_home : {"/srv/data", "relative/ignored", ""}) {
    SetEnv("XDG_DATA_HOME", data_home);
    auto places = DefaultSelfInstallPlaces();
    ASSERT_TRUE(places) << data_home;
    EXPECT_EQ(places->ProgramPath(), handlers::LauncherInstallPath()) << data_home;
  }
  EXPECT_EQ(DefaultSelfInstallPlaces()->ProgramPath(),
            tmp.Path() + "/.local/share/Orvanta Industries/Orvanta Launcher/orvanta-launcher");
#endif
}

TEST(AskOnConsoleTest, AnswersAndTheEndOfInput) {
  // An empty line takes the default, yes, as the capital Y in the prompt says. The last case has
  // no line at all: the end of input means no, so a run without anyone to answer does not install.
  const std::vector<std::pair<std::string, bool>> cases = {{"y\n", true},  {"\n", true},    {"yes\n", true},
                                                           {"n\n", false}, {"No\n", false}, {"", false}};
  for (const auto& [typed, want] : cases) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fputs(typed.c_str(), in);
    std::rewind(in);
    EXPECT_EQ(AskOnConsole(in, out, "Install?"), want) << typed;
    std::rewind(out);
    char prompt[64] = {};
    // The prompt ends without a newline, so fgets stops at the end of the file and returns the
    // whole prompt, final space included.
    EXPECT_NE(std::fgets(prompt, sizeof prompt, out), nullptr);
    EXPECT_STREQ(prompt, "Install? [Y/n] ");
    std::fclose(in);
    std::fclose(out);
  }
}

}  // namespace
}  // namespace orv
