#include "eventwire/mirror_queue.h"

#include <optional>

#include "eventwire/kind_names.h"
#include "eventwire/wire_json.h"

namespace quillmar::eventwire {

std::optional<MirrorQueue::Frame> MirrorQueue::Measure(const Event& event) {
  // Encoded once, only to measure it; the queue holds the event itself.
  base::Result<std::string> encoded = MarshalEvent(event);
  if (!encoded || static_cast<int64_t>(encoded->size()) > kMirrorQueueMaxBytes) {
    return std::nullopt;
  }
  Frame frame;
  frame.Event = event;
  frame.Size = static_cast<int64_t>(encoded->size());
  frame.Stream = WireKindIsRecoverable(event.Kind);
  frame.MustReach = EventMustReachMirror(event);
  return frame;
}

bool MirrorQueue::Fits(int64_t more) const {
  return frames_.size() < kMirrorQueueMaxFrames && bytes_ + more <= kMirrorQueueMaxBytes;
}

void MirrorQueue::RemoveAt(size_t index) {
  bytes_ -= frames_[index].Size;
  frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(index));
}

void MirrorQueue::Recount() {
  bytes_ = 0;
  for (const Frame& frame : frames_) bytes_ += frame.Size;
}

bool MirrorQueue::Push(const Event& event) {
  std::optional<Frame> frame = Measure(event);
  if (!frame) return false;
  if (frame->Stream && frames_.size() >= kMirrorQueueStreamFrames) return false;
  if (!Fits(frame->Size)) {
    if (!frame->MustReach) return false;
    while (!Fits(frame->Size) && !frames_.empty()) {
      // The oldest stream event, else the oldest that need not reach, else
      // the oldest of all.
      size_t victim = 0;
      bool found = false;
      for (size_t i = 0; i < frames_.size() && !found; ++i) {
        if (frames_[i].Stream) victim = i, found = true;
      }
      for (size_t i = 0; i < frames_.size() && !found; ++i) {
        if (!frames_[i].MustReach) victim = i, found = true;
      }
      RemoveAt(victim);
    }
  }
  bytes_ += frame->Size;
  frames_.push_back(std::move(*frame));
  return true;
}

void MirrorQueue::Prepend(std::span<const Event> events) {
  std::vector<Frame> batch;
  batch.reserve(events.size());
  for (const Event& event : events) {
    if (std::optional<Frame> frame = Measure(event)) batch.push_back(std::move(*frame));
  }
  if (batch.empty()) return;
  size_t batch_len = batch.size();
  frames_.insert(frames_.begin(), std::make_move_iterator(batch.begin()),
                 std::make_move_iterator(batch.end()));
  Recount();

  // Searching from the newest end: first among the frames behind the batch,
  // then anywhere; stream events before those that need not reach.
  auto newest = [&](size_t from, bool (*match)(const Frame&)) -> std::optional<size_t> {
    for (size_t i = frames_.size(); i > from; --i) {
      if (match(frames_[i - 1])) return i - 1;
    }
    return std::nullopt;
  };
  auto is_stream = [](const Frame& f) { return f.Stream; };
  auto need_not_reach = [](const Frame& f) { return !f.MustReach; };

  while (frames_.size() > kMirrorQueueMaxFrames || bytes_ > kMirrorQueueMaxBytes) {
    std::optional<size_t> victim = newest(batch_len, is_stream);
    if (!victim) victim = newest(0, is_stream);
    if (!victim) victim = newest(batch_len, need_not_reach);
    if (!victim) victim = newest(0, need_not_reach);
    if (!victim) victim = 0;
    if (*victim < batch_len) --batch_len;
    RemoveAt(*victim);
  }
}

std::vector<Event> MirrorQueue::Take(int64_t max) {
  std::vector<Event> out;
  if (max <= 0 || frames_.empty()) return out;
  const size_t count = std::min(frames_.size(), static_cast<size_t>(max));
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(std::move(frames_.front().Event));
    frames_.pop_front();
  }
  Recount();
  return out;
}

void MirrorQueue::Reset() {
  frames_.clear();
  bytes_ = 0;
}

}  // namespace quillmar::eventwire
