// Enqueue: completing the body, the limits in their order, and the answers
// to repeated requests under one idempotency key.
#include <gtest/gtest.h>

#include <fstream>

#include "sessioninbox/errors.h"
#include "sessioninbox/inbox_json.h"
#include "sessioninbox/inbox_test_support.h"
#include "sessioninbox/manifest.h"
#include "testing/error_of.h"

namespace quillmar::sessioninbox {
namespace {

using testing::ErrorOf;
using namespace std::chrono_literals;

class EnqueueTest : public testsupport::InboxTest {
 protected:
  // The stored size of a prompt with this submit text.
  static std::int64_t SizeOf(const std::string& text) {
    PromptEnvelope body = testsupport::Text(text);
    CompleteEnqueueEnvelope(body);
    return EncodeEnvelope(body).value().Size;
  }
};

TEST_F(EnqueueTest, TheBodyIsCompletedTrimmedAndStored) {
  auto store = OpenStore();
  base::Result<InboxReceipt> receipt = store->Enqueue(
      EnqueueRequest{.Intent = "Steer",
                     .Envelope = PromptEnvelope{.RawText = "  line one\n\tline two  ",
                                                .Format = " markdown ",
                                                .IdempotencyKey = " env-key ",
                                                .Source = " tui "},
                     .Source = " web ",
                     .SessionId = ""});
  ASSERT_TRUE(receipt) << receipt.error().Message();
  EXPECT_EQ(receipt->Disposition, "queued_followup");
  EXPECT_EQ(receipt->Position, 1);
  EXPECT_FALSE(receipt->Idempotent);
  EXPECT_EQ(receipt->Capacity.Items, 1);

  base::Result<ItemRead> read = store->ReadItem(receipt->ItemId);
  ASSERT_TRUE(read);
  const PromptEnvelope& body = read->Envelope;
  EXPECT_EQ(body.SubmitText, "line one\n\tline two");
  EXPECT_EQ(body.DisplayText, "line one\n\tline two");
  EXPECT_EQ(body.Format, "markdown");
  EXPECT_EQ(body.Source, "tui") << "the body keeps its own source";
  EXPECT_EQ(body.IdempotencyKey, "env-key");
  const InboxItemMeta& item = read->Item;
  EXPECT_EQ(item.Intent, "followup") << "only exactly \"steer\" steers";
  EXPECT_EQ(item.Source, "web") << "the request's source wins";
  EXPECT_EQ(item.IdempotencyKey, "env-key");
  EXPECT_EQ(item.SessionId, "s1");
  EXPECT_EQ(item.Preview, "line one line two");
  EXPECT_EQ(item.Revision, 1);
  EXPECT_EQ(item.BlobName, item.Id);

  std::string steer = Add(*store, "steer me", "steer");
  EXPECT_EQ(store->ReadItem(steer)->Item.Intent, "steer");
}

TEST_F(EnqueueTest, AnEmptyBodyIsRefusedUnlessItInvokesSomething) {
  auto store = OpenStore();
  EXPECT_EQ(ErrorOf(store->Enqueue(
                EnqueueRequest{.Envelope = PromptEnvelope{.DisplayText = " ", .RawText = "\n"}})),
            kErrEmptyBody);
  base::Result<InboxReceipt> invoked = store->Enqueue(EnqueueRequest{
      .Envelope = PromptEnvelope{.Invocation = StructuredInvocation{.Name = "review"}}});
  ASSERT_TRUE(invoked) << invoked.error().Message();
  EXPECT_EQ(store->ReadItem(invoked->ItemId)->Item.Preview, "");
  EXPECT_EQ(store
                ->Enqueue(EnqueueRequest{.Envelope = testsupport::Text("x"),
                                         .Idempotency = std::string(1025, 'k')})
                .error()
                .Message(),
            "sessioninbox: invalid idempotency key");
}

TEST_F(EnqueueTest, LimitsAreCheckedInOrder) {
  const std::string text(100, 'x');
  const std::int64_t size = SizeOf(text);
  struct Case {
    const char* Name;
    Limits Limits;
    int Before;  // items queued first
    std::string Text;
    base::Error Want;
  } cases[] = {
      {"exactly the item limit", {.MaxItemBytes = size}, 0, text, {}},
      {"one byte over", {.MaxItemBytes = size}, 0, text + "x", kErrItemTooLarge},
      {"full", {.MaxItems = 2}, 2, text, kErrItemLimit},
      {"too large and full",
       {.MaxItems = 2, .MaxItemBytes = size},
       2,
       text + "x",
       kErrItemTooLarge},
      {"total exactly reached", {.MaxTotalBytes = 3 * size}, 2, text, {}},
      {"total passed", {.MaxTotalBytes = 3 * size}, 2, text + "x", kErrByteLimit},
  };
  int session = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    limits_ = c.Limits;
    auto store =
        Store::Open(dir_.Join("limits" + std::to_string(session++) + ".jsonl"), Options()).value();
    for (int i = 0; i < c.Before; ++i) ASSERT_NE(Add(*store, text), "");
    const auto before = store->Snapshot().Revision;
    EXPECT_EQ(ErrorOf(store->Enqueue(EnqueueRequest{.Envelope = testsupport::Text(c.Text)})),
              c.Want);
    if (c.Want) EXPECT_EQ(store->Snapshot().Revision, before) << "nothing committed";
  }
}

TEST_F(EnqueueTest, TheDefaultItemLimitIsSixtyFour) {
  auto store = OpenStore();
  for (int i = 0; i < 64; ++i) ASSERT_NE(Add(*store, "p" + std::to_string(i)), "");
  EXPECT_EQ(ErrorOf(store->Enqueue(EnqueueRequest{.Envelope = testsupport::Text("one more")})),
            kErrItemLimit);
}

TEST_F(EnqueueTest, ARepeatedKeyAnswersTheFirstItem) {
  limits_.MaxItems = 2;
  auto store = OpenStore();
  Add(*store, "before");
  std::string first = Add(*store, "do it", "followup", "k1");
  const auto revision = store->Snapshot().Revision;

  // The same request, now that the inbox is full, and with another intent.
  base::Result<InboxReceipt> again = store->Enqueue(EnqueueRequest{
      .Intent = "steer", .Envelope = testsupport::Text("do it"), .Idempotency = "k1"});
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->ItemId, first);
  EXPECT_EQ(again->Disposition, "idempotent_hit");
  EXPECT_TRUE(again->Idempotent);
  EXPECT_EQ(again->Position, 2);
  EXPECT_EQ(store->Snapshot().Revision, revision) << "a replay writes nothing";

  EXPECT_EQ(ErrorOf(store->Enqueue(
                EnqueueRequest{.Envelope = testsupport::Text("other"), .Idempotency = "k1"})),
            kErrIdempotencyConflict);
}

TEST_F(EnqueueTest, AKeyIsRememberedForSevenDaysAfterItsItemLeft) {
  auto store = OpenStore();
  std::string id = Add(*store, "do it", "followup", "k1");
  ASSERT_TRUE(store->ClaimItem(id));
  ASSERT_TRUE(store->AckDequeue(id));

  clock_.Advance(6 * 24h);
  base::Result<InboxReceipt> within =
      store->Enqueue(EnqueueRequest{.Envelope = testsupport::Text("do it"), .Idempotency = "k1"});
  ASSERT_TRUE(within);
  EXPECT_EQ(within->ItemId, id);
  EXPECT_EQ(within->Position, 0);
  EXPECT_TRUE(within->Idempotent);
  EXPECT_EQ(ErrorOf(store->Enqueue(
                EnqueueRequest{.Envelope = testsupport::Text("changed"), .Idempotency = "k1"})),
            kErrIdempotencyConflict);

  clock_.Advance(2 * 24h);
  base::Result<InboxReceipt> after =
      store->Enqueue(EnqueueRequest{.Envelope = testsupport::Text("do it"), .Idempotency = "k1"});
  ASSERT_TRUE(after);
  EXPECT_NE(after->ItemId, id);
  EXPECT_FALSE(after->Idempotent);
}

TEST_F(EnqueueTest, OnlyTheNewestReceiptsAreKept) {
  auto store = OpenStore();
  std::string id = Add(*store, "last", "followup", "last-key");
  // 512 receipts already remembered, "k0" the oldest.
  Manifest manifest = DecodeManifest(testing::ReadFile(ManifestFile())).value();
  PromptEnvelope asked = testsupport::Text("p");
  CompleteEnqueueEnvelope(asked);
  const std::string hash = IdempotencyRequestHash(asked).value();
  for (int i = 0; i < 512; ++i) {
    manifest.Receipts["k" + std::to_string(i)] =
        IdempotencyReceipt{.ItemId = "gone-" + std::to_string(i),
                           .RequestHash = hash,
                           .Disposition = "deleted",
                           .CompletedAt = clock_.Now() - 1h + std::chrono::seconds(i)};
  }
  std::ofstream(ManifestFile()) << MarshalManifest(manifest).value();

  ASSERT_TRUE(store->DeleteItem(id));
  base::Result<InboxReceipt> oldest =
      store->Enqueue(EnqueueRequest{.Envelope = testsupport::Text("p"), .Idempotency = "k0"});
  ASSERT_TRUE(oldest);
  EXPECT_FALSE(oldest->Idempotent) << "the oldest receipt was dropped";
  base::Result<InboxReceipt> kept =
      store->Enqueue(EnqueueRequest{.Envelope = testsupport::Text("p"), .Idempotency = "k1"});
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->Idempotent);
  EXPECT_EQ(kept->ItemId, "gone-1");
  base::Result<InboxReceipt> last = store->Enqueue(
      EnqueueRequest{.Envelope = testsupport::Text("last"), .Idempotency = "last-key"});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->ItemId, id);
}

TEST_F(EnqueueTest, APausedInboxStillTakesPrompts) {
  auto store = OpenStore();
  Add(*store, "first");
  ASSERT_TRUE(store->SetPaused(true));
  base::Result<InboxReceipt> receipt =
      store->Enqueue(EnqueueRequest{.Envelope = testsupport::Text("second")});
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(receipt->Paused);
  EXPECT_EQ(receipt->Position, 2);
}

}  // namespace
}  // namespace quillmar::sessioninbox
