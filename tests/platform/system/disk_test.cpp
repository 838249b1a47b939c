/*
 * Measures the free space of a fresh temporary folder, which must be above zero, then asks for a
 * path below it that was never created and expects ErrNotExist.
 */
#include "platform/system/disk.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

TEST(DiskTest, AFolderHasFreeSpaceAndAMissingOneIsNotFound) {
  TempDir tmp;
  auto space = GetFreeSpace(tmp.Path());
  ASSERT_TRUE(space) << space.error().Message();
  EXPECT_GT(*space, 0U);
  auto missing = GetFreeSpace(tmp.Path() + "/no/such/folder");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist)) << missing.error().Message();
}

}  // namespace
}  // namespace orv
