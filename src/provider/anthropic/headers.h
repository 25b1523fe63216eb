// The HTTP headers of a Messages request: custom headers from the settings
// with the protocol's own names reserved, and the headers of every attempt.
#pragma once

#include <map>
#include <string>

#include "base/context.h"
#include "http/client.h"
#include "provider/anthropic/client.h"
#include "provider/request.h"

namespace quillmar::provider::anthropic {

// Trimmed names and values; entries with an empty or reserved name dropped.
std::map<std::string, std::string> CleanCustomHeaders(const std::map<std::string, std::string>& in);
bool ReservedCustomHeader(std::string_view name);

// Some user or tool message carries an image given as an uploaded file id.
bool VisionRequestUsesFileId(const Request& request);

// Sets the headers of one attempt on request, in their fixed order.
void ApplyAttemptHeaders(const base::Context& ctx, const Settings& settings, bool files_beta,
                         http::Request& request);

// "User-Agent" and a fresh "X-Opencode-Session" of 26 random base-32 digits.
http::Headers NewIdentityHeaders();

}  // namespace quillmar::provider::anthropic
