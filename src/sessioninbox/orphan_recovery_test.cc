// Items left in flight by an owner of this process that let them go.
#include <gtest/gtest.h>

#include "sessioninbox/errors.h"
#include "sessioninbox/inbox_test_support.h"
#include "testing/error_of.h"

namespace quillmar::sessioninbox {
namespace {

class OrphanRecoveryTest : public testsupport::InboxTest {
 protected:
  void SetUp() override {
    store_ = OpenStore();
    ASSERT_TRUE(store_);
  }
  std::unique_ptr<Store> store_;
};

TEST_F(OrphanRecoveryTest, OnlyInFlightItemsTheOwnerGaveUpAreRecovered) {
  std::string owned = Add(*store_, "owned");
  std::string lost = Add(*store_, "lost");
  std::string queued = Add(*store_, "queued");
  std::string blocked = Add(*store_, "blocked");
  ASSERT_TRUE(store_->ClaimItem(owned));
  ASSERT_TRUE(store_->ClaimItem(lost));
  ASSERT_TRUE(store_->SetState(blocked, kStateBlocked, "why"));

  base::Result<int> recovered =
      store_->RecoverOrphanedInFlightOwnedBy([&](std::string_view id) { return id == owned; });
  ASSERT_TRUE(recovered) << recovered.error().Message();
  EXPECT_EQ(*recovered, 1);
  InboxSnapshot view = store_->Snapshot();
  EXPECT_EQ(States(view), (std::vector<std::string>{owned + ":running", lost + ":uncertain",
                                                    queued + ":queued", blocked + ":blocked"}));
  EXPECT_EQ(view.Items[1].BlockReason, "in-flight owner is no longer active");
  EXPECT_TRUE(view.Paused);
  EXPECT_TRUE(view.Recovered);
  EXPECT_EQ(view.RecoveredCount, 1);

  // Without a predicate nothing is owned.
  EXPECT_EQ(store_->RecoverOrphanedInFlightOwnedBy(nullptr).value(), 1);
  EXPECT_EQ(States(store_->Snapshot())[0], owned + ":uncertain");
}

TEST_F(OrphanRecoveryTest, TheCountNeverPassesTheItems) {
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(Add(*store_, "p" + std::to_string(i)));
  ASSERT_TRUE(store_->ClaimItem(ids[0]));
  ASSERT_TRUE(store_->SetState(ids[1], kStateSteerConsumed, ""));
  ASSERT_TRUE(store_->ForcePause(true, 3));
  EXPECT_EQ(store_->RecoverOrphanedInFlight({}).value(), 2);
  EXPECT_EQ(store_->Snapshot().RecoveredCount, 4);
}

TEST_F(OrphanRecoveryTest, TheActiveListDropsEmptyIds) {
  std::string active = Add(*store_, "active");
  std::string other = Add(*store_, "other");
  ASSERT_TRUE(store_->ClaimItem(active));
  ASSERT_TRUE(store_->ClaimItem(other));
  EXPECT_EQ(store_->RecoverOrphanedInFlight({"", active}).value(), 1);
  EXPECT_EQ(States(store_->Snapshot()),
            (std::vector<std::string>{active + ":running", other + ":uncertain"}));
}

TEST_F(OrphanRecoveryTest, NothingToRecoverSucceedsEvenWhenClosedOrReadOnly) {
  Add(*store_, "queued only");
  store_->Close();
  EXPECT_EQ(store_->RecoverOrphanedInFlight({}).value(), 0);

  store_ = OpenStore();
  std::string id = Add(*store_, "running");
  ASSERT_TRUE(store_->ClaimItem(id));
  store_->Close();
  EXPECT_EQ(testing::ErrorOf(store_->RecoverOrphanedInFlight({})), kErrInboxClosed);
}

}  // namespace
}  // namespace quillmar::sessioninbox
