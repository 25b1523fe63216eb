// The chunks a stream reader decoded from one read of the reply, handed to
// the consumer together: the reader waits for the consumer at most once per
// read instead of once per chunk, the consumer takes the chunks one by one
// without waking the reader in between, and takes one read's chunks while
// the reader decodes the next.
#pragma once

#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "transcript/chunk.h"

namespace quillmar::provider {

// Where a reader puts the chunks it decodes: straight into the consumer's
// batch, or through a stage that rewrites the stream first.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // Queues chunk; false once the context has ended and the reader must stop.
  virtual bool Add(transcript::Chunk&& chunk) = 0;
  // Offers what is queued to the consumer and returns without waiting for
  // it to be taken, once the consumer has taken what the previous hand-over
  // offered: the reader decodes its next read meanwhile. False once the
  // context has ended.
  virtual bool HandOver() = 0;
  // Hands what is queued to the consumer and waits until it has taken every
  // chunk so far; false once the context has ended.
  virtual bool Flush() = 0;
};

class ChunkBatch final : public ChunkSink {
 public:
  ChunkBatch(const base::Context& ctx, base::Channel<transcript::Chunk> out)
      : ctx_(ctx), out_(std::move(out)) {}

  // Queues chunk behind the ones not yet handed over; false once the context
  // has ended (the reader stops, and nothing more is delivered).
  bool Add(transcript::Chunk&& chunk) override {
    if (ended_ || ctx_.Done()) {
      ended_ = true;
      return false;
    }
    pending_.push_back(std::move(chunk));
    return true;
  }
  // The consumer takes the offered chunks straight from offered_ while the
  // reader fills pending_; they trade places at each hand-over, so a reader
  // is at most two reads' worth of chunks ahead of its consumer.
  bool HandOver() override {
    if (!Settle()) return false;
    if (pending_.empty()) return true;
    std::swap(pending_, offered_);
    pending_.clear();
    if (!offer_.Start(ctx_, out_, offered_).has_value()) ended_ = true;
    return !ended_;
  }
  bool Flush() override { return HandOver() && Settle(); }
  // The context ended while adding or handing over.
  bool Ended() const { return ended_; }

 private:
  // Waits until the offered chunks are taken; false once the context ended.
  bool Settle() {
    if (!ended_ && offer_.Pending() && !offer_.Wait().has_value()) ended_ = true;
    return !ended_;
  }

  const base::Context& ctx_;
  base::Channel<transcript::Chunk> out_;
  // Both keep their room from read to read.
  std::vector<transcript::Chunk> pending_;
  std::vector<transcript::Chunk> offered_;
  // Declared last: destroyed first, it withdraws what offered_ still offers.
  base::Offer<transcript::Chunk> offer_;
  bool ended_ = false;
};

}  // namespace quillmar::provider
