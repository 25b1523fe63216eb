// One model call (Request) and the tools it offers (ToolSchema).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "transcript/message.h"
#include "transcript/tool_schema.h"

namespace quillmar::provider {

// The tools a request offers are the transcript's declarations, which the
// tool registry builds without depending on any model client.
using transcript::ToolSchema;

// A requested output format such as a JSON object mode (Responses client only).
struct ResponseFormat {
  std::string Type;

  bool operator==(const ResponseFormat&) const = default;
};

struct ToolSearch {
  bool Enabled = false;  // native tool search is on for this call

  bool operator==(const ToolSearch&) const = default;
};

// One model call; in memory only.
struct Request {
  std::vector<transcript::Message> Messages;
  std::vector<ToolSchema> Tools;
  std::optional<double> Temperature;  // absent: the vendor default
  int64_t MaxTokens = 0;              // 0: the client decides
  std::optional<provider::ResponseFormat> ResponseFormat;
  std::string EffortOverride;  // a reasoning effort for this call only
  std::optional<provider::ToolSearch> ToolSearch;
};

// The JSON form of a tool declaration, and reading it back (keys in any
// order, unknown keys ignored).
[[nodiscard]] base::Result<std::string> MarshalToolSchema(const ToolSchema& schema);
[[nodiscard]] base::Result<ToolSchema> UnmarshalToolSchema(std::string_view json);

}  // namespace quillmar::provider
