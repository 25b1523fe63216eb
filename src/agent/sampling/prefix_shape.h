// The fingerprint of what leads every model request (system prompt and tool
// schemas), kept from round to round so that each round's usage report can
// say whether, and why, the vendor's prompt cache could not reuse the prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "event/cache_diagnostics.h"
#include "transcript/message.h"
#include "transcript/tool_schema.h"
#include "transcript/usage.h"

namespace quillmar::agent::sampling {

struct PrefixShape {
  std::string SystemHash;
  std::string ToolsHash;
  std::string PrefixHash;
  int64_t LogRewriteVersion = 0;
  int64_t ToolSchemaTokens = 0;
  std::string SessionContextDigest;

  bool operator==(const PrefixShape&) const = default;
};

// 16 lower-case hexadecimal digits: the first 8 bytes of the SHA-256 of the
// value's compact JSON text.
std::string ShortHash(const nlohmann::json& value);

// The contents of the system messages in order, joined by line feeds.
std::string SystemPrompt(std::span<const transcript::Message> messages);

// A copy sorted by name, then description, then parameter bytes, so that
// registration order never changes the fingerprint.
std::vector<transcript::ToolSchema> NormalizeToolSchemas(
    std::vector<transcript::ToolSchema> schemas);

// The shape of a prefix; the session-context digest stays empty.
PrefixShape CaptureShape(std::string_view system_prompt,
                         const std::vector<transcript::ToolSchema>& tools,
                         int64_t rewrite_version);

// Folds a session-context block's digest into the shape: the prefix hash
// then covers the block as well as the stable prefix. An empty digest
// leaves the shape as it is.
PrefixShape WithSessionContextDigest(PrefixShape shape, std::string_view digest);

// The diagnostics of a round: the reasons the prefix changed from previous
// to current ("system", "tools", "session_context", then extra_reasons), and
// the round's cache figures (zero without usage).
event::CacheDiagnostics CompareShape(const std::optional<transcript::Usage>& usage,
                                     const std::vector<std::string>& extra_reasons,
                                     const PrefixShape& previous, const PrefixShape& current);

}  // namespace quillmar::agent::sampling
