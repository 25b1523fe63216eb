// The operations on queued items: state moves, ordering, removal, pausing
// and body updates, each checked against what it must leave on disk.
#include <gtest/gtest.h>

#include "sessioninbox/errors.h"
#include "sessioninbox/inbox_test_support.h"
#include "testing/error_of.h"

namespace quillmar::sessioninbox {
namespace {

using testing::ErrorOf;

class ItemOperationsTest : public testsupport::InboxTest {
 protected:
  void SetUp() override {
    store_ = OpenStore();
    ASSERT_TRUE(store_);
  }
  // Puts the item into state through the operations the dispatcher uses.
  void Into(const std::string& id, std::string_view state) {
    ASSERT_TRUE(store_->SetState(id, state, state == kStateBlocked ? "refs failed" : ""));
  }
  InboxItemMeta ItemOf(const std::string& id) {
    for (const InboxItemMeta& item : store_->Snapshot().Items) {
      if (item.Id == id) return item;
    }
    ADD_FAILURE() << "no item " << id;
    return {};
  }
  std::vector<std::string> Order() {
    std::vector<std::string> ids;
    for (const InboxItemMeta& item : store_->Snapshot().Items) ids.push_back(item.Id);
    return ids;
  }
  std::unique_ptr<Store> store_;
};

TEST_F(ItemOperationsTest, EachOperationAcceptsOnlyItsStates) {
  using Op = std::function<base::Result<void>(Store&, const std::string&)>;
  struct Case {
    const char* Name;
    Op Run;
    std::vector<std::string_view> Accepted;
    // The item's state after an accepted run: "=" unchanged, "" removed.
    std::string_view After;
  };
  const std::vector<std::string_view> all = {kStateQueued,        kStateBlocked,
                                             kStateUncertain,     kStateRunning,
                                             kStateSteerAccepted, kStateSteerConsumed};
  const Case cases[] = {
      {"claim",
       [](Store& s, const std::string& id) { return s.ClaimItem(id); },
       {kStateQueued},
       kStateRunning},
      {"ack",
       [](Store& s, const std::string& id) { return s.AckDequeue(id); },
       {kStateRunning, kStateSteerAccepted, kStateSteerConsumed},
       ""},
      {"retry",
       [](Store& s, const std::string& id) { return s.RetryItem(id); },
       {kStateBlocked, kStateUncertain},
       kStateQueued},
      {"mark consumed",
       [](Store& s, const std::string& id) { return s.MarkSteerConsumed(id); },
       {kStateSteerAccepted, kStateSteerConsumed},
       kStateSteerConsumed},
      {"mark unapplied",
       [](Store& s, const std::string& id) { return s.MarkAcceptedSteerUncertain(id, "why"); },
       {kStateSteerAccepted},
       kStateUncertain},
      {"convert",
       [](Store& s, const std::string& id) { return s.ConvertIntent(id, "steer"); },
       {kStateQueued, kStateBlocked, kStateUncertain},
       "="},
      {"move",
       [](Store& s, const std::string& id) { return s.MoveItem(id, 0); },
       {kStateQueued, kStateBlocked, kStateUncertain},
       "="},
      {"delete",
       [](Store& s, const std::string& id) { return s.DeleteItem(id); },
       {kStateQueued, kStateBlocked, kStateUncertain},
       ""},
      {"delete pending or accepted",
       [](Store& s, const std::string& id) { return s.DeletePendingOrAcceptedItem(id); },
       {kStateQueued, kStateBlocked, kStateUncertain, kStateSteerAccepted},
       ""},
      {"discard",
       [](Store& s, const std::string& id) { return s.DiscardPendingItems({id}); },
       {kStateQueued, kStateBlocked, kStateUncertain},
       ""},
  };
  for (const Case& c : cases) {
    for (std::string_view state : all) {
      SCOPED_TRACE(std::string(c.Name) + " on " + std::string(state));
      std::string id = Add(*store_, "prompt");
      Into(id, state);
      const std::int64_t revision = store_->Snapshot().Revision;
      base::Result<void> done = c.Run(*store_, id);
      bool accepted = std::find(c.Accepted.begin(), c.Accepted.end(), state) != c.Accepted.end();
      if (accepted) {
        EXPECT_TRUE(done) << done.error().Message();
        const std::vector<std::string> ids = Order();
        const bool present = std::find(ids.begin(), ids.end(), id) != ids.end();
        if (c.After.empty()) {
          EXPECT_FALSE(present) << "the item stayed";
        } else {
          ASSERT_TRUE(present) << "the item went";
          EXPECT_EQ(ItemOf(id).State, c.After == "=" ? state : c.After);
        }
      } else {
        EXPECT_EQ(ErrorOf(done), kErrInvalidState);
        EXPECT_EQ(store_->Snapshot().Revision, revision) << "nothing written";
      }
      (void)store_->SetState(id, kStateQueued, "");
      (void)store_->DeleteItem(id);
    }
  }
  EXPECT_EQ(ErrorOf(store_->ClaimItem("missing")), kErrItemNotFound);
  EXPECT_EQ(ErrorOf(store_->AckDequeue("missing")), kErrItemNotFound);
}

TEST_F(ItemOperationsTest, ClaimingTestsThePauseFirst) {
  std::string id = Add(*store_, "p");
  ASSERT_TRUE(store_->SetPaused(true));
  EXPECT_EQ(ErrorOf(store_->ClaimItem("no-such-id")), kErrInboxPaused);
  EXPECT_EQ(ErrorOf(store_->ClaimItem(id)), kErrInboxPaused);
  ASSERT_TRUE(store_->SetPaused(false));
  ASSERT_TRUE(store_->ClaimItem("  " + id + " "));
  InboxItemMeta item = ItemOf(id);
  EXPECT_EQ(item.State, "running");
  EXPECT_EQ(item.Revision, 1) << "a state change keeps the item's revision";
}

TEST_F(ItemOperationsTest, MovingClampsAndCountsEveryItem) {
  std::string a = Add(*store_, "a");
  std::string b = Add(*store_, "b");
  std::string c = Add(*store_, "c");
  ASSERT_TRUE(store_->ClaimItem(a));
  ASSERT_TRUE(store_->MoveItem(c, 0));
  EXPECT_EQ(Order(), (std::vector<std::string>{c, a, b}));
  ASSERT_TRUE(store_->MoveItem(c, 1000));
  EXPECT_EQ(Order(), (std::vector<std::string>{a, b, c}));
  ASSERT_TRUE(store_->MoveItem(b, -5));
  EXPECT_EQ(Order(), (std::vector<std::string>{b, a, c}));
  const std::int64_t revision = store_->Snapshot().Revision;
  ASSERT_TRUE(store_->MoveItem(b, 0));
  EXPECT_EQ(store_->Snapshot().Revision, revision);
}

TEST_F(ItemOperationsTest, EmptyingTheInboxClearsItsPause) {
  using Remove = std::function<base::Result<void>(Store&, const std::string&)>;
  const std::pair<const char*, Remove> removals[] = {
      {"delete", [](Store& s, const std::string& id) { return s.DeleteItem(id); }},
      {"discard", [](Store& s, const std::string& id) { return s.DiscardPendingItems({id}); }},
      {"ack",
       [](Store& s, const std::string& id) -> base::Result<void> {
         if (auto set = s.SetState(id, kStateRunning, ""); !set) return set;
         return s.AckDequeue(id);
       }},
  };
  for (const auto& [name, remove] : removals) {
    SCOPED_TRACE(name);
    std::string id = Add(*store_, "only");
    ASSERT_TRUE(store_->ForcePause(true, 3));
    ASSERT_TRUE(remove(*store_, id));
    InboxSnapshot view = store_->Snapshot();
    EXPECT_FALSE(view.Paused);
    EXPECT_FALSE(view.Recovered);
    EXPECT_EQ(view.RecoveredCount, 0);
  }
}

TEST_F(ItemOperationsTest, DiscardingIsStrictOrSkipsWhatRuns) {
  const std::int64_t revision = store_->Snapshot().Revision;
  ASSERT_TRUE(store_->DiscardPendingItems({"", "  "}));
  EXPECT_EQ(store_->Snapshot().Revision, revision);

  std::string running = Add(*store_, "running");
  std::string queued = Add(*store_, "queued");
  std::string accepted = Add(*store_, "accepted");
  ASSERT_TRUE(store_->ClaimItem(running));
  Into(accepted, kStateSteerAccepted);
  EXPECT_EQ(ErrorOf(store_->DiscardPendingItems({running, queued})), kErrInvalidState);
  EXPECT_EQ(Order().size(), 3u);

  base::Result<std::vector<std::string>> discarded =
      store_->DiscardPendingItemsOwnedResult({accepted, running, queued, queued}, "");
  ASSERT_TRUE(discarded);
  EXPECT_EQ(*discarded, (std::vector<std::string>{queued, accepted}));
  EXPECT_EQ(Order(), (std::vector<std::string>{running}));
}

TEST_F(ItemOperationsTest, OwnedDiscardsPassOverOtherSources) {
  base::Result<InboxReceipt> web =
      store_->Enqueue(EnqueueRequest{.Envelope = testsupport::Text("from web"), .Source = "web"});
  base::Result<InboxReceipt> tui =
      store_->Enqueue(EnqueueRequest{.Envelope = testsupport::Text("from tui"), .Source = "tui"});
  ASSERT_TRUE(web && tui);
  ASSERT_TRUE(store_->DiscardPendingItemsOwned({web->ItemId, tui->ItemId, "nobody"}, "web"));
  EXPECT_EQ(Order(), (std::vector<std::string>{tui->ItemId}));
}

TEST_F(ItemOperationsTest, SteerStepsAndIntents) {
  std::string id = Add(*store_, "steer", "steer");
  Into(id, kStateSteerAccepted);
  ASSERT_TRUE(store_->MarkSteerConsumed(id));
  const std::int64_t revision = store_->Snapshot().Revision;
  ASSERT_TRUE(store_->MarkSteerConsumed(id));
  EXPECT_EQ(store_->Snapshot().Revision, revision);
  EXPECT_EQ(ErrorOf(store_->MarkAcceptedSteerUncertain(id, "late")), kErrInvalidState);

  std::string other = Add(*store_, "other", "steer");
  Into(other, kStateSteerAccepted);
  ASSERT_TRUE(store_->MarkAcceptedSteerUncertain(other, "unapplied"));
  EXPECT_EQ(ItemOf(other).State, "uncertain");
  EXPECT_EQ(ItemOf(other).BlockReason, "unapplied");

  for (const char* intent : {"Steer", " steer"}) {
    ASSERT_TRUE(store_->ConvertIntent(other, intent));
    EXPECT_EQ(ItemOf(other).Intent, "followup") << intent;
  }
  ASSERT_TRUE(store_->ConvertIntent(other, "steer"));
  EXPECT_EQ(ItemOf(other).Intent, "steer");
  EXPECT_EQ(ErrorOf(store_->ConvertIntent(" " + other, "steer")), kErrItemNotFound);
}

TEST_F(ItemOperationsTest, SetStateRefusesUnknownStates) {
  std::string id = Add(*store_, "p");
  base::Result<void> set = store_->SetState(id, "finished", "");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Message(),
            "sessioninbox: invalid manifest: invalid inbox item intent or state");
  EXPECT_EQ(ItemOf(id).State, "queued");
}

TEST_F(ItemOperationsTest, PauseFlags) {
  const std::int64_t start = store_->Snapshot().Revision;
  ASSERT_TRUE(store_->PauseIfPending());
  EXPECT_EQ(store_->Snapshot().Revision, start) << "nothing pending";
  Add(*store_, "p");
  ASSERT_TRUE(store_->PauseIfPending());
  EXPECT_TRUE(store_->Snapshot().Paused);
  const std::int64_t paused = store_->Snapshot().Revision;
  ASSERT_TRUE(store_->SetPaused(true));
  EXPECT_EQ(store_->Snapshot().Revision, paused);
  ASSERT_TRUE(store_->ForcePause(true, 2));
  ASSERT_TRUE(store_->ForcePause(true, 0));
  InboxSnapshot view = store_->Snapshot();
  EXPECT_EQ(view.Revision, paused + 2) << "a forced pause always commits";
  EXPECT_TRUE(view.Recovered);
  EXPECT_EQ(view.RecoveredCount, 2);
  ASSERT_TRUE(store_->SetPaused(false));
  view = store_->Snapshot();
  EXPECT_FALSE(view.Paused || view.Recovered);
  EXPECT_EQ(view.RecoveredCount, 0);
}

TEST_F(ItemOperationsTest, NextQueuedPrefersFollowUps) {
  std::string steer = Add(*store_, "steer", "steer");
  std::string followup = Add(*store_, "follow");
  EXPECT_EQ(store_->NextQueued().value_or(InboxItemMeta{}).Id, followup);
  Into(followup, kStateBlocked);
  EXPECT_EQ(store_->NextQueued().value_or(InboxItemMeta{}).Id, steer);
  Into(steer, kStateUncertain);
  EXPECT_FALSE(store_->NextQueued());
  ASSERT_TRUE(store_->RetryItem(steer));
  ASSERT_TRUE(store_->SetPaused(true));
  EXPECT_FALSE(store_->NextQueued());
}

TEST_F(ItemOperationsTest, UpdatesReplaceTheBodyWholeOrNotAtAll) {
  std::string id = Add(*store_, "first body", "followup", "k-add");
  const std::string first_blob = InboxDir() + "/blobs/" + id + ".json";
  Into(id, kStateBlocked);
  base::Result<InboxItemMeta> updated = store_->UpdateItemWithIdempotency(
      id, "k-edit", testsupport::Text("second body"), testsupport::Text("edit request"));
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ(updated->State, "queued");
  EXPECT_EQ(updated->BlockReason, "");
  EXPECT_EQ(updated->Preview, "") << "the update stores the body as given";
  EXPECT_TRUE(updated->BlobName.starts_with(id + "."));
  EXPECT_EQ(updated->Revision, store_->Snapshot().Revision);
  EXPECT_FALSE(std::filesystem::exists(first_blob));
  EXPECT_EQ(store_->ReadItem(id)->Envelope.SubmitText, "second body");

  const std::int64_t revision = store_->Snapshot().Revision;
  base::Result<InboxItemMeta> replay = store_->UpdateItemWithIdempotency(
      id, "k-edit", testsupport::Text("third body"), testsupport::Text("edit request"));
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->BlobName, updated->BlobName);
  EXPECT_EQ(store_->Snapshot().Revision, revision);

  std::string other = Add(*store_, "other");
  EXPECT_EQ(ErrorOf(store_->UpdateItemWithIdempotency(other, "k-edit", testsupport::Text("x"),
                                                      testsupport::Text("edit request"))),
            kErrIdempotencyConflict);
  EXPECT_EQ(
      ErrorOf(store_->UpdateItem(id, PromptEnvelope{.DisplayText = "shown", .SubmitText = "  "})),
      kErrEmptyBody);

  Into(other, kStateUncertain);
  ASSERT_TRUE(store_->UpdateItem(other, testsupport::Text("edited")));
  EXPECT_EQ(ItemOf(other).State, "uncertain");
  Into(other, kStateRunning);
  EXPECT_EQ(ErrorOf(store_->UpdateItem(other, testsupport::Text("x"))), kErrInvalidState);
}

TEST_F(ItemOperationsTest, AnUpdateMayUseTheRoomOfItsOldBody) {
  const std::string big(200, 'b');
  // An update stores the body as given, so this is the new body's size.
  limits_.MaxTotalBytes = EncodeEnvelope(testsupport::Text(big)).value().Size;
  store_ = OpenStore();
  std::string id = Add(*store_, "small");
  ASSERT_TRUE(store_->UpdateItem(id, testsupport::Text(big))) << "the old size is subtracted first";
  EXPECT_EQ(ErrorOf(store_->UpdateItem(id, testsupport::Text(big + "x"))), kErrByteLimit);
  EXPECT_EQ(store_->ReadItem(id)->Envelope.SubmitText, big);
}

}  // namespace
}  // namespace quillmar::sessioninbox
