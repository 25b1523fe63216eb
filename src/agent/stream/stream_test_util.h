// Chunks and a scripted provider stream for the streaming tests.
#pragma once

#include <string>
#include <vector>

#include "base/channel.h"
#include "transcript/chunk.h"

namespace quillmar::agent::stream::testing {

inline transcript::Chunk Reasoning(std::string text) {
  transcript::Chunk c;
  c.Type = transcript::kChunkReasoning;
  c.Text = std::move(text);
  return c;
}

inline transcript::ToolCall Call(std::string id, std::string name, std::string args = "") {
  transcript::ToolCall call;
  call.Id = std::move(id);
  call.Name = std::move(name);
  call.Arguments = std::move(args);
  return call;
}

inline transcript::Chunk ToolChunk(transcript::ChunkType type, transcript::ToolCall call,
                                   int64_t arg_chars = 0) {
  transcript::Chunk c;
  c.Type = type;
  c.MutableExtra().ToolCall = std::move(call);
  c.MutableExtra().ArgChars = arg_chars;
  return c;
}

inline transcript::Chunk ItemChunk(std::string item) {
  transcript::Chunk c;
  c.Type = transcript::kChunkResponsesItem;
  c.MutableExtra().ResponsesItem = std::move(item);
  return c;
}

inline transcript::Chunk SearchChunk(transcript::ServerSearchCall call) {
  transcript::Chunk c;
  c.Type = transcript::kChunkServerSearch;
  c.MutableExtra().ServerSearch = std::move(call);
  return c;
}

// A stream holding chunks, closed after them unless keep_open.
inline base::Channel<transcript::Chunk> Scripted(std::vector<transcript::Chunk> chunks,
                                                 bool keep_open = false) {
  base::Channel<transcript::Chunk> ch(chunks.size() + 1);
  for (transcript::Chunk& c : chunks) ch.Send(std::move(c));
  if (!keep_open) ch.Close();
  return ch;
}

}  // namespace quillmar::agent::stream::testing
