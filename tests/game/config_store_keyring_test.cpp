// Branch passwords against a real keyring daemon: read once a session, kept
// in memory, refreshed when saved.
#include <gtest/gtest.h>

#include <atomic>

#include "base/app_info.h"
#include "game/config_store.h"
#include "test_util/temp_dir.h"

namespace orv::game {
namespace {

// The system's store, counting how often it is asked.
class CountingStore final : public CredentialStore {
 public:
  // Keeps only a reference, so the wrapped store must outlive this one.
  explicit CountingStore(CredentialStore& inner) : inner_(inner) {}
  std::atomic<int> reads{0}, writes{0};

 protected:
  Result<std::string> DoGet(std::string_view service, std::string_view key) override {
    // Counted before the call is passed on, so a failed read counts too.
    ++reads;
    return inner_.Get(service, key);
  }
  Status DoSet(std::string_view service, std::string_view key, std::string_view value) override {
    ++writes;
    return inner_.Set(service, key, value);
  }
  Status DoDelete(std::string_view service, std::string_view key) override { return inner_.Delete(service, key); }

 private:
  CredentialStore& inner_;
};

TEST(ConfigStoreKeyring, PasswordsAreReadOnceASessionAndRefreshedOnSave) {
  TempDir tmp;
  CredentialStore& keyring = SystemCredentialStore();
  Bus bus;
  {
    // This store does the setup and is gone before counting starts, so the session below cannot
    // profit from passwords it held in memory.
    ConfigStore first(tmp.Path(), keyring, bus);
    ASSERT_TRUE(first.SetBranchConfig("1", BranchConfig{"beta", "hunter2", tmp.Path() + "/beta"}));
    ASSERT_TRUE(first.SetBranchConfig("1", BranchConfig{"main", "", tmp.Path() + "/main"}));
  }
  // The "?" stands in for a failed read, which an empty string could not be told from.
  ASSERT_EQ(keyring.Get(kAppId, "branch-password:1.beta").value_or("?"), "hunter2");

  CountingStore counting(keyring);
  ConfigStore session(tmp.Path(), counting, bus);
  // What the state polling does ten times a second.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(session.GetBranchConfig("1", "beta")->BranchPassword, "hunter2");
    ASSERT_EQ(session.GetBranchConfig("1", "main")->BranchPassword, "");
  }
  // 50 rounds over two branches make 100 lookups but 2 reads. The branch without a password costs
  // one as well, and its empty result is remembered.
  EXPECT_EQ(counting.reads, 2) << "one read per branch for the whole session";

  // Saving another branch leaves the unchanged password alone.
  ASSERT_TRUE(session.SetBranchConfig("1", BranchConfig{"main", "", tmp.Path() + "/main2"}));
  // The game's file holds both branches, yet saving "main" writes neither its own empty password
  // nor the unchanged one of "beta".
  EXPECT_EQ(counting.writes, 0);
  ASSERT_TRUE(session.SetBranchConfig("1", BranchConfig{"beta", "swordfish", tmp.Path() + "/beta"}));
  EXPECT_EQ(counting.writes, 1);
  EXPECT_EQ(session.GetBranchConfig("1", "beta")->BranchPassword, "swordfish");
  EXPECT_EQ(keyring.Get(kAppId, "branch-password:1.beta").value_or("?"), "swordfish");
  // Still 2: the new password came from the session's memory, which the save had updated, while
  // the check on the keyring itself bypasses the counter.
  EXPECT_EQ(counting.reads, 2);

  ASSERT_TRUE(session.SetBranchConfig("1", BranchConfig{"beta", "", tmp.Path() + "/beta"}));
  // The entry must be gone, not stored as an empty string.
  EXPECT_TRUE(keyring.Get(kAppId, "branch-password:1.beta").error().Is(ErrCredentialNotFound))
      << "a password cleared on purpose is removed";
}

}  // namespace
}  // namespace orv::game
