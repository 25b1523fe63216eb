// One element of a model's answer stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "transcript/boxed.h"
#include "transcript/message.h"
#include "transcript/usage.h"

namespace quillmar::transcript {

enum class ChunkType : int {
  kChunkText = 0,               // Text
  kChunkReasoning = 1,          // Text and any reasoning metadata
  kChunkToolCallStart = 2,      // ToolCall (id and name)
  kChunkToolCallArgsDelta = 3,  // ToolCall (id and name), ArgChars
  kChunkToolCall = 4,           // ToolCall (complete)
  kChunkUsage = 5,              // Usage
  kChunkDone = 6,               // normal end of the answer
  kChunkError = 7,              // Err; the stream failed
  kChunkResponsesItem = 8,      // ResponsesItem
  kChunkServerSearch = 9,       // ServerSearch
};
using enum ChunkType;

// What a chunk carries beside its text. Only the rarer kinds fill it: a tool
// call, usage, reasoning metadata, a Responses item, a search, an error.
struct ChunkExtra {
  int64_t ArgChars = 0;  // bytes of argument text received so far
  base::Error Err;
  std::string ReasoningState;
  std::string Signature;
  std::string ReasoningId;
  std::string ReasoningStatus;
  RawJson ResponsesItem;
  std::optional<transcript::ThinkingBlock> ThinkingBlock;
  std::optional<transcript::ToolCall> ToolCall;
  std::optional<ServerSearchCall> ServerSearch;
  std::optional<transcript::Usage> Usage;
};

// Text chunks are most of a stream: everything else sits behind one pointer,
// so a text chunk is its type and its text and is cheap to move.
struct Chunk {
  ChunkType Type = kChunkText;
  std::string Text;

  // The extra fields; an empty record when the chunk has none.
  const ChunkExtra& Extra() const { return extra_ ? *extra_ : kNoExtra; }
  // The extra fields to fill, allocated on first use.
  ChunkExtra& MutableExtra() {
    if (!extra_) extra_ = ChunkExtra{};
    return *extra_;
  }
  bool HasExtra() const { return extra_.has_value(); }

 private:
  static const ChunkExtra kNoExtra;
  Boxed<ChunkExtra> extra_;
};

// Constructors for the common kinds.
Chunk TextChunk(std::string text);
Chunk DoneChunk();
Chunk ErrorChunk(base::Error err);
Chunk UsageChunk(transcript::Usage usage);

}  // namespace quillmar::transcript
