// Tool argument schemas made dependable before they reach a vendor: the
// legacy tuple form rewritten for vendors that validate with draft 2020-12,
// validation of schemas that tool servers offer, and naming our tool in a
// vendor's complaint about a tool by its position. Used by the MCP and
// extension tool bridges and the chat, Anthropic and Responses clients; the
// canonical form of a schema is the transcript's (transcript/tool_schema.h).
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "provider/request.h"
#include "transcript/message.h"

namespace quillmar::provider {

// Rewrites tuple "items" arrays (with their "additionalItems") into
// "prefixItems" and "items", upgrading a legacy "$schema" that encloses one
// to draft 2020-12. Input without a tuple comes back unchanged, byte for byte.
transcript::RawJson NormalizeLegacyTupleItemsForDraft202012(std::string_view raw);

// No error when raw is one JSON object schema with "type": "object" that
// compiles (draft 7 unless it declares its dialect; nothing is fetched).
[[nodiscard]] base::Result<void> ValidateToolSchema(std::string_view raw);

// When err holds a 400 or 422 model reply that blames "tool N function", a
// copy of that reply naming the tool sent at position N; err otherwise.
base::Error AnnotateToolSchemaError(const base::Error& err, std::span<const ToolSchema> tools);

}  // namespace quillmar::provider
