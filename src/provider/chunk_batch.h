// The chunks a stream reader decoded from one read of the reply, handed to
// the consumer together: the reader waits for the consumer at most once per
// read instead of once per chunk, and the consumer takes the chunks one by
// one without waking the reader in between.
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
  virtual bool Add(transcript::Chunk chunk) = 0;
  // Hands what is queued to the consumer; false once the context has ended.
  virtual bool Flush() = 0;
};

class ChunkBatch final : public ChunkSink {
 public:
  ChunkBatch(const base::Context& ctx, base::Channel<transcript::Chunk> out)
      : ctx_(ctx), out_(std::move(out)) {}

  // Queues chunk behind the ones not yet handed over; false once the context
  // has ended (the reader stops, and nothing more is delivered).
  bool Add(transcript::Chunk chunk) override {
    if (ended_ || ctx_.Done()) {
      ended_ = true;
      return false;
    }
    pending_.push_back(std::move(chunk));
    return true;
  }
  // Hands the queued chunks over in order, waiting until the consumer has
  // taken them all; false when the context ended first.
  bool Flush() override {
    if (pending_.empty()) return !ended_;
    if (!ended_ && !out_.SendAll(ctx_, pending_).has_value()) ended_ = true;
    pending_.clear();
    return !ended_;
  }
  // The context ended while adding or handing over.
  bool Ended() const { return ended_; }

 private:
  const base::Context& ctx_;
  base::Channel<transcript::Chunk> out_;
  std::vector<transcript::Chunk> pending_;  // keeps its room from read to read
  bool ended_ = false;
};

}  // namespace quillmar::provider
