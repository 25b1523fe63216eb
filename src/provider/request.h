// One model call (Request) and the tools it offers (ToolSchema).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "transcript/message.h"

namespace quillmar::provider {

// One tool offered to the model.
struct ToolSchema {
  std::string Name;
  std::string Description;
  transcript::RawJson Parameters;  // JSON Schema of the arguments
  bool Deferred = false;           // offered through native tool search only
  bool Strict = false;             // the vendor is asked to enforce the schema
  std::string Namespace;

  bool operator==(const ToolSchema&) const = default;
};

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
