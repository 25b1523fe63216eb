// Rules this client needs whose shared home in the provider package does not
// exist yet: the OpenCode Go plan's route limits and request headers. Each answers exactly as the shared
// rule will, so the client can move to the shared one without changing behaviour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "provider/http_client.h"
#include "provider/message.h"

namespace quillmar::provider::responses::detail {

// The output limit of a model on the OpenCode Go plan's Responses route
// (kind "responses" on the plan's "/zen/go/v1" base); nullopt elsewhere.
std::optional<int64_t> OpenCodeGoResponsesOutputLimit(std::string_view base_url,
                                                      std::string_view model);

// Fills "User-Agent" and "x-opencode-session" from identity for requests of
// a client whose base URL is an official OpenCode route, where the request
// does not carry them yet.
void ApplyOpenCodeGoHeaders(HttpHeaders& headers, std::string_view base_url,
                            const HttpHeaders& identity);

// The official DeepSeek rule for image input on DeepSeek endpoints; the
// declared vision elsewhere.
bool DeepSeekImageInputAllowed(bool known_deepseek, std::string_view endpoint_url,
                               std::string_view model, bool facts_given, bool declared_vision);

}  // namespace quillmar::provider::responses::detail
