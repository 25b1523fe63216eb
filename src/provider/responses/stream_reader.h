// Reading one Responses event stream into chunks: streamed function calls
// assembled and reported once, text and reasoning forwarded as they come,
// stored-form items (reasoning, web searches) passed on for replay, usage
// and the outcome reported, and the client's continuation state updated at
// the end. Internal to the client's Stream.
#pragma once

#include <memory>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "http/client.h"
#include "transcript/chunk.h"

namespace quillmar::provider::responses {

class Client;

// Longest line of an event stream, its line feed included.
inline constexpr size_t kMaxStreamLineBytes = 4 * 1024 * 1024;
// Text, reasoning, call arguments and stored items one stream may hold;
// a stream that sends more ends with an error rather than growing without bound.
inline constexpr size_t kMaxStreamStateBytes = 64 * 1024 * 1024;

// Reads body until its terminal event, a failure or the end of ctx; sends
// the chunks on out and closes out and body on every way out. messages are
// the request's normalised messages.
void ReadStream(Client& client, const base::Context& ctx, std::shared_ptr<http::Body> body,
                const base::Channel<transcript::Chunk>& out,
                std::vector<transcript::Message> messages);

}  // namespace quillmar::provider::responses
