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
  ChunkText = 0,               // Text
  ChunkReasoning = 1,          // Text and any reasoning metadata
  ChunkToolCallStart = 2,      // ToolCall (id and name)
  ChunkToolCallArgsDelta = 3,  // ToolCall (id and name), ArgChars
  ChunkToolCall = 4,           // ToolCall (complete)
  ChunkUsage = 5,              // Usage
  ChunkDone = 6,               // normal end of the answer
  ChunkError = 7,              // Err; the stream failed
  ChunkResponsesItem = 8,      // ResponsesItem
  ChunkServerSearch = 9,       // ServerSearch
};
using enum ChunkType;

struct Chunk {
  std::optional<transcript::ThinkingBlock> ThinkingBlock;
  std::string ReasoningState;
  ChunkType Type = ChunkText;
  std::string Text;
  std::string Signature;
  std::string ReasoningID;
  std::string ReasoningStatus;
  std::optional<transcript::ToolCall> ToolCall;
  int64_t ArgChars = 0;  // bytes of argument text received so far
  RawJSON ResponsesItem;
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
