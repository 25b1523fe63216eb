// The chain a session runs its events through, under load: many producers
// emit through the coalescer into a serialised sink that writes each event's
// wire form as one JSON line.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "event/coalescer.h"
#include "event/sync_sink.h"
#include "eventwire/to_wire.h"
#include "eventwire/wire_json.h"

namespace quillmar::eventwire {
namespace {

using event::Kind;

// Not safe for concurrent calls on its own: relies on Sync.
class LineWriter : public event::Sink {
 public:
  void Emit(const event::Event& e) override {
    if (inside_.exchange(true)) Overlaps.fetch_add(1);
    base::Result<std::string> line = MarshalEvent(ToWire(e));
    if (line) {
      Lines.push_back(std::move(*line));
      Sources.push_back(e.Source);  // the wire form does not carry it
    } else {
      ++Failures;
    }
    inside_.store(false);
  }
  std::vector<std::string> Lines;
  std::vector<std::string> Sources;
  int Failures = 0;
  std::atomic<int> Overlaps{0};

 private:
  std::atomic<bool> inside_{false};
};

TEST(EventPipelineTest, ManyProducersThroughCoalescerAndSyncKeepEachSourceWhole) {
  auto writer = std::make_shared<LineWriter>();
  std::shared_ptr<event::Sink> chain =
      event::Coalesce(event::Sync(writer), std::chrono::microseconds(500), base::SystemClock());

  constexpr int kProducers = 6;
  constexpr int kPieces = 2000;
  std::vector<std::string> want(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      const std::string source = "agent" + std::to_string(p);
      for (int i = 0; i < kPieces; ++i) {
        event::Event e;
        e.Kind = i % 3 == 0 ? Kind::kReasoning : Kind::kText;
        e.Source = source;
        e.Text = "<" + std::to_string(i) + ">";
        chain->Emit(e);
        want[p] += e.Text;
        if (i % 250 == 0) {
          event::Event notice;
          notice.Kind = Kind::kNotice;
          notice.Text = source;
          chain->Emit(notice);
        }
      }
    });
  }
  for (std::thread& t : producers) t.join();
  chain.reset();

  EXPECT_EQ(writer->Overlaps.load(), 0);
  EXPECT_EQ(writer->Failures, 0);
  // Every line decodes; the text of one source's deltas, taken in order,
  // gives back exactly what that source emitted.
  std::map<std::string, std::string> got;
  std::map<std::string, int> notices;
  ASSERT_EQ(writer->Lines.size(), writer->Sources.size());
  for (size_t i = 0; i < writer->Lines.size(); ++i) {
    const std::string& line = writer->Lines[i];
    base::Result<Event> e = UnmarshalEvent(line);
    ASSERT_TRUE(e.has_value()) << line;
    if (e->Kind == "notice") {
      ++notices[e->Text];
      continue;
    }
    ASSERT_TRUE(e->Kind == "text" || e->Kind == "reasoning") << line;
    got[writer->Sources[i]] += e->Text;
  }
  EXPECT_LT(writer->Lines.size(), size_t{kProducers * kPieces}) << "nothing was merged";
  for (int p = 0; p < kProducers; ++p) {
    const std::string source = "agent" + std::to_string(p);
    EXPECT_EQ(got[source], want[p]) << source;
    EXPECT_EQ(notices[source], (kPieces + 249) / 250) << source;
  }
}

}  // namespace
}  // namespace quillmar::eventwire
