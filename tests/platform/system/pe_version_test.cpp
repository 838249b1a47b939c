/*
 * Reads product versions from prepared program files, then from damaged copies of one of them. The
 * first test goes by path through GetProductVersion and compares the value or the start of the
 * error. The second loads the bytes once and hands cut or altered copies to
 * ProductVersionFromImage, where single results don't matter as long as the call returns.
 */
#include "platform/system/pe_version.h"

#include <gtest/gtest.h>

#include <random>

#include "base/fs.h"

namespace orv {
namespace {

std::string Fixture(const char* name) { return std::string(PE_FIXTURES) + "/" + name; }

TEST(ProductVersionTest, ReadsRealProgramFiles) {
  auto v = GetProductVersion(Fixture("versioned.exe"));
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(*v, "1.2.3.4") << "no trailing zero character";

  struct Case {
    std::string path;
    const char* error_prefix;
  };
  // The prefix tells which step failed: other_language.exe gets past the size query and fails at
  // the ProductVersion lookup, the others fail at the size query.
  for (const Case& c : {Case{Fixture("plain.exe"), "GetFileVersionInfoSizeW failed: "},
                        Case{Fixture("other_language.exe"), "VerQueryValueW (ProductVersion) failed: "},
                        Case{Fixture("missing.exe"), "GetFileVersionInfoSizeW failed: The system cannot find the file"},
                        Case{"/bin/true", "GetFileVersionInfoSizeW failed: "}}) {
    auto r = GetProductVersion(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().Message().starts_with(c.error_prefix)) << c.path << ": " << r.error().Message();
  }
}

TEST(ProductVersionTest, DamagedImagesNeverCrashTheReader) {
  const auto text = ReadFile(Fixture("versioned.exe"));
  ASSERT_TRUE(text);
  const std::vector<uint8_t> good(text->begin(), text->end());
  // Every truncation point in steps, then many random single-byte changes in
  // the headers and the resource: each must end in a value or an error.
  for (size_t len = 0; len < good.size(); len += 13) {
    (void)ProductVersionFromImage(std::span(good.data(), len));
  }
  std::mt19937 rng(7);
  size_t still_read = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> bad = good;
    // Positions may repeat, so a round changes at most three bytes.
    for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    if (ProductVersionFromImage(bad)) ++still_read;
  }
  // Without this, a reader that refuses every image would pass the loops above.
  EXPECT_GT(still_read, 0U) << "most damage lands outside the parts the reader needs";
}

}  // namespace
}  // namespace orv
