// One element of a model's answer stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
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

struct Chunk {
  std::optional<transcript::ThinkingBlock> ThinkingBlock;
  std::string ReasoningState;
  ChunkType Type = kChunkText;
  std::string Text;
  std::string Signature;
  std::string ReasoningId;
  std::string ReasoningStatus;
  std::optional<transcript::ToolCall> ToolCall;
  int64_t ArgChars = 0;  // bytes of argument text received so far
  RawJson ResponsesItem;
  std::optional<ServerSearchCall> ServerSearch;
  std::optional<transcript::Usage> Usage;
  base::Error Err;
};

// Constructors for the common kinds.
Chunk TextChunk(std::string text);
Chunk DoneChunk();
Chunk ErrorChunk(base::Error err);
Chunk UsageChunk(transcript::Usage usage);

}  // namespace quillmar::transcript
