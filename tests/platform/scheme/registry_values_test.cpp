// The Windows registry values of the URL scheme, as text on every system.
#include <gtest/gtest.h>

#include <string>

#include "platform/scheme/scheme_registrar.h"

namespace orv {
namespace {

TEST(SchemeRegistryValuesTest, WindowsValues) {
  const std::string exe = R"(C:\Users\rook\AppData\Local\Orvanta Industries\Orvanta Launcher\OrvantaLauncher.exe)";
  EXPECT_EQ(SchemeRegistryValues("orvanta", exe),
            (std::vector<RegistryValue>{
                {"orvanta", "", "URL:orvanta Protocol"},
                {"orvanta", "URL Protocol", ""},
                {R"(orvanta\shell\open\command)", "",
                 R"("C:\Users\rook\AppData\Local\Orvanta Industries\Orvanta Launcher\OrvantaLauncher.exe" "%1")"},
            }));
}

}  // namespace
}  // namespace orv
