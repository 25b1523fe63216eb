// Rules of the provider layer that the chat client calls but whose shared
// home does not exist yet: image reference classes, the OpenCode Go request
// headers and the tool-schema rewrites. Each answers as the shared rule
// will, so the call sites stay when the shared ones arrive. Internal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "provider/http_client.h"
#include "provider/request.h"

namespace quillmar::provider::openai::detail {

enum class ImageRefKind { None = 0, DataURL = 1, HTTPURL = 2, FileID = 3 };
ImageRefKind ClassifyImage(std::string_view ref);

// Fills "User-Agent" and "x-opencode-session" from identity for requests of
// a client whose base URL is an official OpenCode route, where the request
// does not carry them yet.
void ApplyOpenCodeGoHeaders(HttpHeaders& headers, std::string_view base_url,
                            const HttpHeaders& identity);

// "quillmar-" and 26 random base-32 characters (RFC 4648 alphabet).
std::string NewCacheSessionID();

// The schema sent for a tool that declares none: an object with no properties.
inline constexpr std::string_view kEmptyObjectSchema = R"({"properties":{},"type":"object"})";

// A rejected request that blames a tool by position, annotated with the tool
// sent there; err itself for now.
base::Error AnnotateToolSchemaFailure(const base::Error& err, const std::vector<ToolSchema>& tools);

}  // namespace quillmar::provider::openai::detail
