// Linux programs: the version note, read from a real ELF program.
#include <gtest/gtest.h>

#include <random>

#include "base/fs.h"
#include "platform/system/pe_version.h"

namespace orv {
namespace {

TEST(ProductVersionTest, LinuxProgramsCarryItInANote) {
  auto v = GetProductVersion(ELF_VERSIONED);
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(*v, "2.3.4");
  // A program without the note fails with the same prefix as a Windows program without version
  // data, so callers see one wording on both systems.
  auto none = GetProductVersion("/bin/true");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Message().starts_with("GetFileVersionInfoSizeW failed: ")) << none.error().Message();

  const auto text = ReadFile(ELF_VERSIONED);
  ASSERT_TRUE(text);
  const std::vector<uint8_t> good(text->begin(), text->end());
  std::mt19937 rng(11);
  // Results are dropped here and below, since either a version or an error is fine as long as the
  // call returns.
  for (size_t len = 0; len < good.size(); len += 97) (void)ProductVersionFromImage(std::span(good.data(), len));
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> bad = good;
    // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
    for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    (void)ProductVersionFromImage(bad);
  }
}

}  // namespace
}  // namespace orv
