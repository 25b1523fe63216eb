// The request of one Stream call: the JSON object posted to the Responses
// endpoint, the conversion of transcript messages into input items, the
// tool list, the continuation rule that lets a request rely on the previous
// response, and sending with retries.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "http/client.h"
#include "provider/request.h"

namespace quillmar::provider::responses {

class Client;

struct RequestBody {
  nlohmann::ordered_json Object;
  bool Continuation = false;  // only the last message went, with previous_response_id
  std::vector<transcript::Message>
      Messages;  // the normalised messages, for the continuation digest
};

// The request object of a call, reading the continuation pair once.
RequestBody BuildRequestBody(const Client& client, const Request& request);

// The input items of a conversation (no leading system message).
nlohmann::ordered_json MessagesToInput(const std::vector<transcript::Message>& messages,
                                       bool images_allowed, bool native_web_search,
                                       bool summary_required);
// The image part of a stored image reference; nullopt for unusable ones.
std::optional<nlohmann::ordered_json> InputImagePart(std::string_view image);
// Appends the replayable reasoning items among stored ones; true when any was added.
bool AppendReasoningItems(nlohmann::ordered_json& items,
                          const std::vector<transcript::RawJson>& stored);
// A stored "web_search_call" item fit for replay: at most 512 KiB, an
// object with a non-blank id and status "completed".
std::optional<nlohmann::json> DecodeReplayableWebSearchItem(std::string_view item);
// The tool objects of a call.
nlohmann::ordered_json EncodeResponsesTools(const Client& client, const Request& request);
// SHA-256 (lower-case hex) of the conversation as a full request would send it.
std::string ConversationDigest(const Client& client,
                               const std::vector<transcript::Message>& messages);
// A request may send only its last message and rely on the previous response.
bool CanUseStatefulContinuation(const Client& client,
                                const std::vector<transcript::Message>& messages,
                                std::string_view previous_id, std::string_view digest);

// Posts the object with SendWithRetry; a reply with an unread body, or the
// typed failure.
[[nodiscard]] base::Result<http::Response> Send(Client& client, const base::Context& ctx,
                                                const nlohmann::ordered_json& object);
// A 400 reply saying the previous response id is unknown, invalid or expired.
bool IsStalePreviousResponseError(const base::Error& err);

}  // namespace quillmar::provider::responses
