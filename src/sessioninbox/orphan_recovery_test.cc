// Items left in flight by an owner of this process that let them go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sessioninbox/errors.h"
#include "sessioninbox/inbox_json.h"
#include "sessioninbox/inbox_test_support.h"
#include "sessioninbox/manifest.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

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

  // A manifest of a newer schema makes the store read-only: with nothing in
  // flight recovery answers 0, with an item in flight it refuses, and the
  // file is never rewritten.
  store_.reset();
  for (const char* state : {"queued", "running"}) {
    SCOPED_TRACE(state);
    Manifest newer;
    newer.SchemaVersion = kSchemaVersion + 1;
    newer.Items.push_back(InboxItemMeta{.Id = "n1", .Intent = "followup", .State = state});
    std::filesystem::create_directories(InboxDir());
    std::ofstream(ManifestFile(), std::ios::trunc) << MarshalManifest(newer).value();
    const std::string before = testing::ReadFile(ManifestFile());
    store_ = OpenStore();
    ASSERT_TRUE(store_);
    ASSERT_TRUE(store_->Snapshot().Readonly);
    if (std::string_view(state) == "queued") {
      EXPECT_EQ(store_->RecoverOrphanedInFlight({}).value(), 0);
    } else {
      EXPECT_EQ(testing::ErrorOf(store_->RecoverOrphanedInFlight({})), kErrReadOnly);
    }
    EXPECT_EQ(testing::ReadFile(ManifestFile()), before);
    store_.reset();
  }
}

}  // namespace
}  // namespace quillmar::sessioninbox
