#include "eventwire/mirror_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eventwire/mirror_batch.h"
#include "eventwire/wire_json.h"

namespace quillmar::eventwire {
namespace {

Event Wire(std::string kind, std::string text = "", std::string code = "") {
  Event e;
  e.Kind = std::move(kind);
  e.Text = std::move(text);
  e.Code = std::move(code);
  return e;
}

int64_t Size(const Event& e) {
  base::Result<std::string> text = MarshalEvent(e);
  EXPECT_TRUE(text);
  return text ? static_cast<int64_t>(text->size()) : 0;
}

// A "kind" event whose encoding is exactly `bytes` long.
Event OfSize(std::string kind, int64_t bytes) {
  const int64_t base = Size(Wire(kind, "x"));
  Event e = Wire(std::move(kind), std::string(static_cast<size_t>(bytes - base + 1), 'x'));
  EXPECT_EQ(Size(e), bytes);
  return e;
}

std::vector<std::string> Texts(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.Kind + ":" + e.Text);
  return out;
}

TEST(MirrorQueueTest, OneFrameLimitIsSixteenMebibytes) {
  MirrorQueue queue;
  EXPECT_FALSE(queue.Push(OfSize("notice", kMirrorQueueMaxBytes + 1)));
  EXPECT_EQ(queue.Len(), 0u);
  EXPECT_TRUE(queue.Push(OfSize("notice", kMirrorQueueMaxBytes)));
  EXPECT_EQ(queue.Bytes(), kMirrorQueueMaxBytes);
  // Full by bytes: an ordinary event is dropped, a must-reach one makes room.
  EXPECT_FALSE(queue.Push(Wire("usage")));
  EXPECT_TRUE(queue.Push(Wire("turn_done")));
  EXPECT_EQ(queue.Len(), 1u);
  EXPECT_EQ(queue.Take(10).at(0).Kind, "turn_done");
}

TEST(MirrorQueueTest, StreamEventsKeepSixtyFourPlacesFree) {
  MirrorQueue queue;
  for (size_t i = 0; i < kMirrorQueueStreamFrames; ++i) {
    ASSERT_TRUE(queue.Push(Wire("text", std::to_string(i))));
  }
  for (const char* stream : {"text", "reasoning", "tool_progress", "stream_attempt"}) {
    EXPECT_FALSE(queue.Push(Wire(stream))) << stream;
  }
  EXPECT_TRUE(queue.Push(Wire("notice")));
  EXPECT_EQ(queue.Len(), kMirrorQueueStreamFrames + 1);
}

TEST(MirrorQueueTest, MustReachEvictsOldestStreamFirst) {
  MirrorQueue queue;
  std::vector<Event> texts;
  for (size_t i = 0; i < kMirrorQueueMaxFrames; ++i)
    texts.push_back(Wire("text", std::to_string(i)));
  queue.Prepend(texts);
  ASSERT_EQ(queue.Len(), kMirrorQueueMaxFrames);

  EXPECT_FALSE(queue.Push(Wire("usage")));
  EXPECT_TRUE(queue.Push(Wire("turn_done")));
  EXPECT_EQ(queue.Len(), kMirrorQueueMaxFrames);
  std::vector<Event> all = queue.Take(kMirrorQueueMaxFrames);
  EXPECT_EQ(all.front().Text, "1") << "the oldest text frame was evicted";
  EXPECT_EQ(all.back().Kind, "turn_done");
}

TEST(MirrorQueueTest, MustReachEvictsOrdinaryThenOldest) {
  MirrorQueue queue;
  for (size_t i = 0; i < kMirrorQueueMaxFrames; ++i) {
    ASSERT_TRUE(queue.Push(Wire(i == 10 ? "usage" : "turn_done", std::to_string(i))));
  }
  EXPECT_TRUE(queue.Push(Wire("session_changed", "a")));
  EXPECT_TRUE(queue.Push(Wire("session_changed", "b")));
  std::vector<Event> all = queue.Take(kMirrorQueueMaxFrames);
  ASSERT_EQ(all.size(), kMirrorQueueMaxFrames);
  EXPECT_EQ(all[0].Text, "1") << "first the usage frame, then the oldest frame went";
  EXPECT_EQ(all[9].Text, "11");
  EXPECT_EQ(all[kMirrorQueueMaxFrames - 2].Text, "a");
  EXPECT_EQ(all[kMirrorQueueMaxFrames - 1].Text, "b");
}

TEST(MirrorQueueTest, NoticeMustReachOnlyWithItsCodes) {
  MirrorQueue queue;
  for (size_t i = 0; i < kMirrorQueueMaxFrames; ++i) ASSERT_TRUE(queue.Push(Wire("usage")));
  EXPECT_FALSE(queue.Push(Wire("notice", "", "something_else")));
  EXPECT_TRUE(queue.Push(Wire("notice", "", "session_taken_over")));
  EXPECT_EQ(queue.Len(), kMirrorQueueMaxFrames);
}

TEST(MirrorQueueTest, PrependShedsTheNewestStreamEventsBehindTheBatch) {
  MirrorQueue queue;
  for (int i = 0; i < 4000; ++i) ASSERT_TRUE(queue.Push(Wire("text", std::to_string(i))));
  for (int i = 0; i < 90; ++i) ASSERT_TRUE(queue.Push(Wire("usage", std::to_string(i))));
  std::vector<Event> batch;
  for (int i = 0; i < 10; ++i) batch.push_back(Wire("text", "batch" + std::to_string(i)));
  queue.Prepend(batch);
  ASSERT_EQ(queue.Len(), kMirrorQueueMaxFrames);

  std::vector<Event> all = queue.Take(kMirrorQueueMaxFrames);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(all[i].Text, "batch" + std::to_string(i));
  EXPECT_EQ(all[10].Text, "0");
  EXPECT_EQ(all[10 + 3995].Text, "3995") << "texts 3996..3999 were shed";
  EXPECT_EQ(all[10 + 3996].Kind, "usage");
  EXPECT_EQ(queue.Bytes(), 0);
}

TEST(MirrorQueueTest, PrependShedsFromTheBatchOnlyWhenNothingBehindCanGo) {
  MirrorQueue queue;
  for (size_t i = 0; i < kMirrorQueueMaxFrames; ++i) ASSERT_TRUE(queue.Push(Wire("turn_done")));
  queue.Prepend(std::vector<Event>{Wire("usage", "u"), Wire("text", "t1"), Wire("text", "t2"),
                                   Wire("turn_done", "kept")});
  EXPECT_EQ(queue.Len(), kMirrorQueueMaxFrames);
  std::vector<Event> all = queue.Take(2);
  // The batch's stream events went first, newest first, then its usage
  // frame, and last the front of the queue: the batch's own turn_done.
  EXPECT_EQ(Texts(all), (std::vector<std::string>{"turn_done:", "turn_done:"}));
}

TEST(MirrorQueueTest, PrependByBytes) {
  MirrorQueue queue;
  const int64_t six = 6 * 1024 * 1024;
  ASSERT_TRUE(queue.Push(OfSize("text", six)));
  ASSERT_TRUE(queue.Push(OfSize("usage", six)));
  queue.Prepend(std::vector<Event>{OfSize("notice", six)});
  EXPECT_EQ(queue.Len(), 2u);
  std::vector<Event> all = queue.Take(5);
  EXPECT_EQ(all[0].Kind, "notice");
  EXPECT_EQ(all[1].Kind, "usage");
}

TEST(MirrorQueueTest, PrependLeavesOutUnencodableAndOversizedEvents) {
  MirrorQueue queue;
  Event bad = Wire("extension_status");
  bad.Extension = ExtensionSurface{};
  bad.Extension->Form = ExtensionForm{.Fields = {{.Key = "k", .Default = "{not json"}}};
  queue.Prepend(std::vector<Event>{bad, OfSize("notice", kMirrorQueueMaxBytes + 1)});
  EXPECT_EQ(queue.Len(), 0u);
  EXPECT_EQ(queue.Bytes(), 0);
  EXPECT_FALSE(queue.Push(bad));
}

TEST(MirrorQueueTest, TakeAndReset) {
  MirrorQueue queue;
  EXPECT_TRUE(queue.Take(5).empty());
  ASSERT_TRUE(queue.Push(Wire("text", "a")));
  ASSERT_TRUE(queue.Push(Wire("notice", "b")));
  ASSERT_TRUE(queue.Push(Wire("usage", "c")));
  EXPECT_TRUE(queue.Take(0).empty());
  EXPECT_TRUE(queue.Take(-1).empty());
  EXPECT_EQ(Texts(queue.Take(1)), std::vector<std::string>{"text:a"});
  EXPECT_EQ(queue.Bytes(), Size(Wire("notice", "b")) + Size(Wire("usage", "c")));
  EXPECT_EQ(Texts(queue.Take(100)), (std::vector<std::string>{"notice:b", "usage:c"}));
  EXPECT_EQ(queue.Len(), 0u);
  EXPECT_EQ(queue.Bytes(), 0);
  ASSERT_TRUE(queue.Push(Wire("text", "a")));
  queue.Reset();
  EXPECT_EQ(queue.Len(), 0u);
  EXPECT_EQ(queue.Bytes(), 0);
}

// ---- batches ---------------------------------------------------------------

MirrorEncoder Encoder() {
  return
      [](std::span<const Event> frames) { return MarshalMirrorFrames("/s.jsonl", "m1", frames); };
}

TEST(MirrorBatchTest, LargestPrefixThatFitsTheBudget) {
  std::vector<Event> events = {Wire("text", "aaaa"), Wire("text", "bbbb"), Wire("text", "cccc")};
  base::Result<std::string> two = MarshalMirrorFrames("/s.jsonl", "m1", std::span(events).first(2));
  ASSERT_TRUE(two);
  MirrorBatch out = MarshalMirrorBatch(events, static_cast<int64_t>(two->size()), Encoder());
  EXPECT_FALSE(out.Err);
  EXPECT_EQ(Texts(out.Batch), (std::vector<std::string>{"text:aaaa", "text:bbbb"}));
  EXPECT_EQ(Texts(out.Rest), std::vector<std::string>{"text:cccc"});
  EXPECT_EQ(out.Encoded, *two);
  EXPECT_EQ(*two, R"({"sessionPath":"/s.jsonl","mirrorId":"m1","frames":[{"kind":"text",)"
                  R"("text":"aaaa"},{"kind":"text","text":"bbbb"}]})");

  MirrorBatch all = MarshalMirrorBatch(events, kMirrorBatchBudget, Encoder());
  EXPECT_EQ(all.Batch.size(), 3u);
  EXPECT_TRUE(all.Rest.empty());
}

TEST(MirrorBatchTest, NothingToSend) {
  std::vector<Event> events = {Wire("text", "a")};
  base::Result<std::string> empty = MarshalMirrorFrames("/s.jsonl", "m1", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, R"({"sessionPath":"/s.jsonl","mirrorId":"m1","frames":[]})");

  struct Case {
    std::string Name;
    std::vector<Event> Events;
    int64_t Budget;
    MirrorEncoder Encoder;
    size_t Rest;
    std::string Encoded;
  };
  const Case cases[] = {
      {"no budget", events, 0, Encoder(), 1, ""},
      {"no encoder", events, 1000, nullptr, 1, ""},
      {"empty list too large", events, 10, Encoder(), 1, ""},
      {"no events", {}, 1000, Encoder(), 0, *empty},
      {"first event too large", events, static_cast<int64_t>(empty->size()) + 5, Encoder(), 1,
       *empty},
  };
  for (const Case& c : cases) {
    MirrorBatch out = MarshalMirrorBatch(c.Events, c.Budget, c.Encoder);
    EXPECT_FALSE(out.Err) << c.Name;
    EXPECT_TRUE(out.Batch.empty()) << c.Name;
    EXPECT_EQ(out.Rest.size(), c.Rest) << c.Name;
    EXPECT_EQ(out.Encoded, c.Encoded) << c.Name;
  }
}

TEST(MirrorBatchTest, EncoderFailuresLeaveEverything) {
  std::vector<Event> events = {Wire("text", "a"), Wire("text", "b"), Wire("text", "c")};
  const base::Error broken = base::New("broken");
  for (size_t fail_at : {0u, 1u, 3u}) {
    MirrorEncoder encoder = [&](std::span<const Event> frames) -> base::Result<std::string> {
      if (frames.size() == fail_at) return base::Fail(broken);
      return MarshalMirrorFrames("", "", frames);
    };
    MirrorBatch out = MarshalMirrorBatch(events, kMirrorBatchBudget, encoder);
    EXPECT_EQ(out.Err, broken) << "failing at " << fail_at;
    EXPECT_TRUE(out.Batch.empty());
    EXPECT_EQ(out.Rest.size(), 3u);
  }
}

}  // namespace
}  // namespace quillmar::eventwire
