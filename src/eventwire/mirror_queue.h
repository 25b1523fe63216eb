// MirrorQueue: the events a terminal client mirrors to a session web server,
// waiting until its sender takes them in batches. Bounded in frames and
// bytes; when full it drops stream deltas first and makes room for the few
// events that must reach the mirror (the end of a turn, a change of session,
// a takeover or reclaim, a finished background job). A batch whose sending
// failed goes back in front with Prepend.
//
// No lock of its own: the owner serialises every call under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "eventwire/wire_event.h"

namespace quillmar::eventwire {

inline constexpr size_t kMirrorQueueMaxFrames = 4096;
inline constexpr int64_t kMirrorQueueMaxBytes = 16 * 1024 * 1024;
// Stream events are queued only below this many frames, keeping 64 places
// for the others.
inline constexpr size_t kMirrorQueueStreamFrames = 4032;
// The sender takes at most this many events at a time.
inline constexpr size_t kMirrorBatchMaxEvents = 512;

class MirrorQueue {
 public:
  // True when queued. Dropped: an event whose encoding fails or exceeds
  // kMirrorQueueMaxBytes; a stream event once kMirrorQueueStreamFrames are
  // queued; when full, anything that need not reach the mirror. A must-reach
  // event evicts the oldest stream event, else the oldest event that need
  // not reach, else the oldest event, until it fits.
  bool Push(const Event& event);
  // Puts an unsent batch (oldest first) back in front. When that overfills
  // the queue, the newest stream events queued behind the batch go first,
  // so the batch stays as long as it can.
  void Prepend(std::span<const Event> events);
  // Removes and returns the oldest events, at most max.
  std::vector<Event> Take(int64_t max);

  // The number of queued events.
  size_t Len() const { return frames_.size(); }
  // The summed length of the queued events' encodings.
  int64_t Bytes() const { return bytes_; }
  // Drops every queued event.
  void Reset();

 private:
  struct Frame {
    eventwire::Event Event;
    int64_t Size = 0;  // length of the event's encoding when it was queued
    bool Stream = false;
    bool MustReach = false;
  };

  static std::optional<Frame> Measure(const Event& event);
  bool Fits(int64_t more) const;
  void RemoveAt(size_t index);
  void Recount();

  std::deque<Frame> frames_;  // oldest first
  int64_t bytes_ = 0;         // sum of the frames' sizes
};

}  // namespace quillmar::eventwire
