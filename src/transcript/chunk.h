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

// Text chunks are most of a stream: the rare records sit behind pointers
// (Boxed), so a chunk stays small and cheap to move.
struct Chunk {
  ChunkType Type = kChunkText;
  std::string Text;
  int64_t ArgChars = 0;  // bytes of argument text received so far
  base::Error Err;
  std::string ReasoningState;
  std::string Signature;
  std::string ReasoningId;
  std::string ReasoningStatus;
  RawJson ResponsesItem;
  Boxed<transcript::ThinkingBlock> ThinkingBlock;
  Boxed<transcript::ToolCall> ToolCall;
  Boxed<ServerSearchCall> ServerSearch;
  Boxed<transcript::Usage> Usage;
};

// Constructors for the common kinds.
Chunk TextChunk(std::string text);
Chunk DoneChunk();
Chunk ErrorChunk(base::Error err);
Chunk UsageChunk(transcript::Usage usage);

}  // namespace quillmar::transcript
