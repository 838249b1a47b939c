#include "platform/system/disk.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "test_util/temp_dir.h"

namespace orv {
namespace {

TEST(DiskTest, AFolderHasFreeSpaceAndAMissingOneIsNotFound) {
  TempDir tmp;
  auto free = GetFreeSpace(tmp.Path());
  ASSERT_TRUE(free) << free.error().Message();
  EXPECT_GT(*free, 0U);
  auto missing = GetFreeSpace(tmp.Path() + "/no/such/folder");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist)) << missing.error().Message();
}

}  // namespace
}  // namespace orv
