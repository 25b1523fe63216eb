#include "agent/stream/reasoning_stream_meta.h"

#include "provider/reasoning_replay.h"

namespace quillmar::agent::stream {
namespace {

bool IsContinuationByte(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Whether the replayable reasoning items of items together outgrow limit; a
// limit below 1 never does.
bool ReasoningItemsOverLimit(const std::vector<transcript::RawJson>& items, int64_t limit) {
  if (limit < 1) return false;
  int64_t total = 0;
  for (const transcript::RawJson& item : items) {
    if (!provider::IsReplayableResponsesReasoning(item)) continue;
    total += static_cast<int64_t>(item.size());
    if (total > limit) return true;
  }
  return false;
}

int64_t ThinkingBlockBytes(const std::vector<transcript::ThinkingBlock>& blocks) {
  int64_t total = 0;
  for (const transcript::ThinkingBlock& block : blocks) {
    total +=
        static_cast<int64_t>(block.Thinking.size() + block.Signature.size() + block.Data.size());
  }
  return total;
}

}  // namespace

bool BoundReasoningReplay(std::string* reasoning, std::string_view delta, int64_t limit,
                          bool replayable) {
  if (limit <= 0 || static_cast<int64_t>(reasoning->size()) <= limit) return replayable;
  // Past the limit only a window starting at the overflowing delta is kept:
  // memory stays near the limit however long the model thinks.
  size_t cut = std::min(delta.size(), static_cast<size_t>(limit));
  while (cut < delta.size() && IsContinuationByte(static_cast<unsigned char>(delta[cut]))) ++cut;
  reasoning->assign(delta.substr(0, cut));
  return false;
}

void ReasoningStreamMeta::Ingest(std::string* reasoning, int64_t limit,
                                 const transcript::Chunk& chunk) {
  const transcript::ChunkExtra& extra = chunk.Extra();
  if (ReasoningState.empty()) ReasoningState = transcript::kReasoningStateEmpty;
  // A late "empty" from the provider does not undo reasoning that arrived.
  if (!extra.ReasoningState.empty() && Replayable &&
      !(extra.ReasoningState == transcript::kReasoningStateEmpty && !reasoning->empty())) {
    ReasoningState = extra.ReasoningState;
  }
  reasoning->append(chunk.Text);
  if (!extra.Signature.empty()) Signature = extra.Signature;
  if (!extra.ReasoningId.empty()) ReasoningId = extra.ReasoningId;
  if (!extra.ReasoningStatus.empty()) ReasoningStatus = extra.ReasoningStatus;
  Replayable = BoundReasoningReplay(reasoning, chunk.Text, limit, Replayable);
  if (extra.ThinkingBlock && Replayable) ThinkingBlocks.push_back(*extra.ThinkingBlock);
  if (limit > 0 && ThinkingBlockBytes(ThinkingBlocks) > limit) Replayable = false;
  if (!Replayable) {
    ReasoningState = transcript::kReasoningStateTruncated;
    ThinkingBlocks.clear();
  } else if (!reasoning->empty() && ReasoningState == transcript::kReasoningStateEmpty) {
    ReasoningState = transcript::kReasoningStateComplete;
  }
}

std::vector<transcript::RawJson> ReasoningStreamMeta::IngestResponsesItem(
    std::vector<transcript::RawJson> items, const transcript::RawJson& item, int64_t limit) {
  if (item.empty()) return items;
  if (!Replayable && provider::IsReplayableResponsesReasoning(item)) return items;
  items = provider::UpsertResponsesItem(std::move(items), item);
  if (ReasoningItemsOverLimit(items, limit)) {
    Replayable = false;
    ReasoningState = transcript::kReasoningStateTruncated;
    items.clear();
  }
  return items;
}

}  // namespace quillmar::agent::stream
