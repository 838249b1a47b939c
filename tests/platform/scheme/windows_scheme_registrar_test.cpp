// The URL scheme in the real registry (Wine's), under a key of the test's
// own below HKEY_CURRENT_USER so that no real registration is touched.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/fs.h"
#include "base/windows_text.h"
#include "platform/scheme/scheme_registrar.h"
#include "test_util/wine.h"

namespace orv {
namespace {

class WindowsSchemeRegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = "Software\\OrvantaTest\\" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            std::to_string(::GetCurrentProcessId());
    options_.classes_key = root_ + "\\Classes";
  }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToWide(root_).c_str()); }

  // A REG_SZ value below the test's classes key, or "<missing>".
  std::string Value(const std::string& key, const std::string& name) const {
    const std::wstring path = Utf8ToWide(options_.classes_key + "\\" + key);
    const std::wstring wname = Utf8ToWide(name);
    wchar_t data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), wname.empty() ? nullptr : wname.c_str(), RRF_RT_ANY, &type,
                       data, &size) != ERROR_SUCCESS) {
      return "<missing>";
    }
    if (type != REG_SZ) return "<not REG_SZ>";
    return WideToUtf8(std::wstring_view(data, size / sizeof(wchar_t) - 1));
  }

  std::string root_;
  WindowsSchemeRegistrarOptions options_;
};

TEST_F(WindowsSchemeRegistrarTest, RegisterWritesTheThreeValuesAndAgainOverwritesThem) {
  WindowsSchemeRegistrar reg(options_);
  EXPECT_FALSE(reg.IsRegistered("orvanta"));
  const std::string first = "C:\\Program Files\\Orvanta Launcher\\orvanta-launcher.exe";
  ASSERT_TRUE(reg.Register("orvanta", first));
  EXPECT_TRUE(reg.IsRegistered("orvanta"));
  EXPECT_EQ(Value("orvanta", ""), "URL:orvanta Protocol");
  EXPECT_EQ(Value("orvanta", "URL Protocol"), "");
  EXPECT_EQ(Value("orvanta\\shell\\open\\command", ""), "\"" + first + "\" \"%1\"");

  // A moved program, under a name beyond the local code page.
  const std::string moved = "D:\\Spiele\\Orvanta Ünïcødé\\orvanta-launcher.exe";
  ASSERT_TRUE(reg.Register("orvanta", moved));
  EXPECT_EQ(Value("orvanta\\shell\\open\\command", ""), "\"" + moved + "\" \"%1\"");
  EXPECT_FALSE(reg.IsRegistered("orvanta2")) << "the scheme's name is the key's whole name";

  ASSERT_TRUE(reg.Unregister("orvanta"));
  EXPECT_FALSE(reg.IsRegistered("orvanta"));
  EXPECT_EQ(Value("orvanta\\shell\\open\\command", ""), "<missing>");
  EXPECT_TRUE(reg.Unregister("orvanta")) << "nothing to remove is fine";
}

TEST_F(WindowsSchemeRegistrarTest, AFailedWriteKeepsTheSystemError) {
  // A key that lasts only until the system stops may not hold lasting keys.
  HKEY volatile_key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, Utf8ToWide(options_.classes_key).c_str(), 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &volatile_key, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(volatile_key);
  WindowsSchemeRegistrar reg(options_);
  auto s = reg.Register("orvanta", "C:\\o.exe");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().As<SystemError>(), nullptr) << s.error().Message();
  EXPECT_TRUE(s.error().Message().starts_with("create key HKEY_CURRENT_USER\\" + options_.classes_key + "\\orvanta"))
      << s.error().Message();
  EXPECT_FALSE(reg.IsRegistered("orvanta"));
}

TEST(WindowsSchemeRegistrarSystemTest, TheSystemRegistrarWritesTheUsersClasses) {
  // The real place, for a scheme no one else uses; removed again.
  auto& reg = SystemSchemeRegistrar();
  const std::string scheme = "orvanta-test-" + std::to_string(::GetCurrentProcessId());
  ASSERT_TRUE(reg.Register(scheme, "C:\\o.exe"));
  EXPECT_TRUE(reg.IsRegistered(scheme));
  HKEY key = nullptr;
  // Windows shows the user's classes under HKEY_CLASSES_ROOT.
  const LSTATUS merged = ::RegOpenKeyExW(HKEY_CLASSES_ROOT, Utf8ToWide(scheme).c_str(), 0, KEY_QUERY_VALUE, &key);
  if (key != nullptr) ::RegCloseKey(key);
  ASSERT_TRUE(static_cast<WindowsSchemeRegistrar&>(reg).Unregister(scheme));
  EXPECT_FALSE(reg.IsRegistered(scheme));
  if (merged == ERROR_FILE_NOT_FOUND && RunsUnderWine()) {
    GTEST_SKIP() << "Wine's HKEY_CLASSES_ROOT is the machine's classes only, without the user's";
  }
  EXPECT_EQ(merged, ERROR_SUCCESS);
}

}  // namespace
}  // namespace orv
