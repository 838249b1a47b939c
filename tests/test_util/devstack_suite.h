// A test suite that shares one devstack on loopback among its tests; the
// generated demo content comes from the cache all test processes share.
#pragma once

#include <gtest/gtest.h>

#include "devstack/devstack.h"
#include "test_util/temp_dir.h"

namespace orv {

class DevstackSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = devstack::Devstack::Start({.data_dir = data_.Path(), .content_cache_dir = ORV_DEVSTACK_TEST_CACHE});
    ASSERT_TRUE(d) << d.error().Message();
    stack_ = d->release();
  }
  static void TearDownTestSuite() {
    delete stack_;
    stack_ = nullptr;
  }
  // Every test starts without the faults an earlier one injected.
  void SetUp() override {
    ASSERT_NE(stack_, nullptr);
    stack_->ClearFaults();
  }

  static inline TempDir data_;
  static inline devstack::Devstack* stack_ = nullptr;
};

}  // namespace orv
