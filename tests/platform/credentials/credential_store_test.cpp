/*
 * Holds the in-memory store and the store of the running system to the same behaviour: entries are
 * kept per service and key, values come back unchanged, and both stores have the same size limits.
 * The suite runs once per StoreKind; SetUp makes a new store and a service name derived from the
 * test's name, which the tests then pass to every call. Two tests outside the suite cover what
 * applies to one kind only: entries that outlive the store object, and faults injected into the
 * in-memory store.
 */
#include "platform/credentials/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "test_util/memory_credential_store.h"
#include "test_util/wine.h"

namespace orv {
namespace {

// The store of the system the test runs on, a new object each time.
std::unique_ptr<CredentialStore> NewSystemStore() {
#ifdef _WIN32
  return NewCredentialManagerStore();
#else
  return NewSecretServiceStore();
#endif
}

// Carries a factory rather than a store, so each test gets an object of its own.
struct StoreKind {
  std::string name;
  std::function<std::unique_ptr<CredentialStore>()> make;
};

// GoogleTest finds this by its argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const StoreKind& kind, std::ostream* os) { *os << kind.name; }

class CredentialStoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    store_ = GetParam().make();
    // Names of their own per test, so no test sees another's entries.
    service_ = "industries.orvanta.launcher.test." +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name of a parameterized test contains a slash, as in SetGetReplaceDelete/Memory, which
    // becomes SetGetReplaceDelete.Memory here.
    for (char& c : service_) {
      if (c == '/') c = '.';
    }
  }
  std::unique_ptr<CredentialStore> store_;
  std::string service_;
};

TEST_P(CredentialStoreTest, SetGetReplaceDelete) {
  auto missing = store_->Get(service_, "login");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrCredentialNotFound));
  EXPECT_EQ(missing.error().Message(), "secret not found in keyring");

  ASSERT_TRUE(store_->Set(service_, "login", "refresh-1"));
  ASSERT_TRUE(store_->Set(service_, "is-publisher", "1"));
  EXPECT_EQ(store_->Get(service_, "login").value_or("?"), "refresh-1");
  EXPECT_EQ(store_->Get(service_, "is-publisher").value_or("?"), "1");
  EXPECT_FALSE(store_->Get(service_ + ".other", "login")) << "entries are per service";

  ASSERT_TRUE(store_->Set(service_, "login", "refresh-2"));
  EXPECT_EQ(store_->Get(service_, "login").value_or("?"), "refresh-2") << "one item per key, replaced";

  ASSERT_TRUE(store_->Delete(service_, "login"));
  EXPECT_TRUE(store_->Get(service_, "login").error().Is(ErrCredentialNotFound));
  EXPECT_EQ(store_->Get(service_, "is-publisher").value_or("?"), "1") << "other keys stay";
  // Deleting what is not there is an error that callers can recognise, not a silent success.
  auto again = store_->Delete(service_, "login");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrCredentialNotFound));
  ASSERT_TRUE(store_->Delete(service_, "is-publisher"));
}

TEST_P(CredentialStoreTest, ValuesKeepTheirBytes) {
  // The explicit length of 3 keeps the zero byte and what follows it; a plain literal would end at
  // "a". 2560 bytes is the largest value accepted.
  const std::string values[] = {"", std::string("a\0b", 3), "ünïcödé ✓", std::string(2560, 'x')};
  for (const std::string& v : values) {
    ASSERT_TRUE(store_->Set(service_, "k", v)) << v.size();
    auto got = store_->Get(service_, "k");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, v);
  }
}

TEST_P(CredentialStoreTest, SizeLimits) {
  // One byte more than the longest value that ValuesKeepTheirBytes stores.
  auto big = store_->Set(service_, "k", std::string(2561, 'x'));
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(ErrCredentialTooBig));
  EXPECT_EQ(big.error().Message(), "data passed to Set was too big");

  // Pads the name to exactly 512 characters, one too many; 511 is still accepted below. The
  // subtraction needs a service name shorter than 512.
  const std::string long_service = service_ + std::string(512 - service_.size(), 's');
  ASSERT_EQ(long_service.size(), 512U);
  EXPECT_TRUE(store_->Set(long_service, "k", "v").error().Is(ErrCredentialTooBig));
  const std::string longest_allowed = long_service.substr(0, 511);
  auto longest = store_->Set(longest_allowed, "k", "v");
  if (!longest && GetParam().name == "System" && RunsUnderWine()) {
    GTEST_SKIP() << "Wine names a registry key after each credential's target, so a target beyond 247 characters "
                    "fails there: "
                 << longest.error().Message();
  }
  ASSERT_TRUE(longest) << longest.error().Message();
  EXPECT_EQ(store_->Get(longest_allowed, "k").value_or("?"), "v");
  EXPECT_TRUE(store_->Get(service_, "k").error().Is(ErrCredentialNotFound)) << "a refused value is not stored";
  ASSERT_TRUE(store_->Delete(longest_allowed, "k"));
}

TEST_P(CredentialStoreTest, UseFromSeveralThreads) {
  // The threads join when this vector goes out of scope at the end of the test, while the fixture
  // and its store still exist.
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // A key per thread means no other thread can change the value between Set and Get; only the
      // store itself is shared.
      const std::string key = "k" + std::to_string(t);
      for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(store_->Set(service_, key, std::to_string(i)));
        EXPECT_EQ(store_->Get(service_, key).value_or("?"), std::to_string(i));
      }
      EXPECT_TRUE(store_->Delete(service_, key));
    });
  }
}

// The names end up in the test names and so in the service names, and SizeLimits compares against
// "System".
INSTANTIATE_TEST_SUITE_P(Stores, CredentialStoreTest,
                         ::testing::Values(StoreKind{"Memory",
                                                     [] { return std::make_unique<MemoryCredentialStore>(); }},
                                           StoreKind{"System", NewSystemStore}),
                         [](const auto& p) { return p.param.name; });

TEST(SystemStoreTest, EntriesOutliveTheStoreObject) {
  const std::string service = "industries.orvanta.launcher.test.restart";
  {
    auto first = NewSystemStore();
    ASSERT_TRUE(first->Set(service, "login", "kept"));
  }
  auto second = NewSystemStore();
  EXPECT_EQ(second->Get(service, "login").value_or("?"), "kept");
  // The shared accessor must reach the same entries as a store made separately.
  EXPECT_TRUE(SystemCredentialStore().Get(service, "login").has_value());
  ASSERT_TRUE(second->Delete(service, "login"));
}

TEST(MemoryCredentialStoreTest, InjectedFaults) {
  MemoryCredentialStore store;
  const Error broken = Error::New("keyring locked");
  // A fault that is not set leaves its operation working, so Set succeeds while Get and Delete
  // fail.
  store.InjectFaults({.get = broken, .set = std::nullopt, .del = broken});
  EXPECT_EQ(store.Get("s", "k").error(), broken);
  EXPECT_EQ(store.Delete("s", "k").error(), broken);
  ASSERT_TRUE(store.Set("s", "k", "v"));
  // Replaces all faults with none. The value stored in the meantime is there.
  store.InjectFaults({});
  EXPECT_EQ(store.Get("s", "k").value_or("?"), "v");
}

}  // namespace
}  // namespace orv
