// Results of MCP App calls: a tool whose server declares a user interface
// for it hands its raw result, checked, cleaned of bulky media and bounded
// in size, to the front end beside the server, tool and UI resource. The
// MCP bridge collects the record into the call's context; the pipeline
// takes it after the call.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "transcript/message.h"

namespace quillmar::tool {

// The transcript's record of an app view: server, tool, generation of the
// server's tool list, UI resource, content-security-policy sources, the
// cleaned raw result and the structured content.
using McpAppResult = transcript::McpAppPresentation;

// Bound of a raw app call result and of a sanitised record's JSON form.
inline constexpr size_t kMaxMcpAppResultBytes = 524288;
// A "data" or "blob" string longer than this is inline media to drop.
inline constexpr size_t kMaxMcpAppInlineDataBytes = 4096;

// The raw result when it is 1 to kMaxMcpAppResultBytes bytes of one JSON
// object with a "content" array. Errors: "MCP App tool result is empty or
// exceeds 524288 bytes", "MCP App tool result is not a JSON object", "MCP App
// tool result has invalid content".
[[nodiscard]] base::Result<std::string> ValidateMcpAppCallResult(std::string_view raw);

// A copy fit for presentation: audio, video and oversized inline media
// dropped from the raw result's content, invalid structured content
// dropped, then parts dropped until the JSON form fits the bound (the
// structured content first, then the raw result instead, then both, then the
// policy sources). None when the server or tool is blank or even the bare
// record does not fit.
std::optional<McpAppResult> Sanitized(const McpAppResult& result);

// The persisted JSON form: "server", "tool", "generation", then
// "resourceUri", "csp", "rawResult" and "structured" when set; an empty
// source list is written as null.
[[nodiscard]] base::Result<std::string> EncodeMcpAppResult(const McpAppResult& result);

// The one record a call may leave for its app view.
class McpAppCollector {
 public:
  void Store(McpAppResult result);
  std::optional<McpAppResult> Take();

 private:
  // Guards result_.
  base::Mutex mu_;
  std::optional<McpAppResult> result_ GUARDED_BY(mu_);
};

// A context carrying a fresh, empty collector, and the collector.
std::pair<base::Context, std::shared_ptr<McpAppCollector>> WithMcpAppCollector(
    const base::Context& ctx);
// Stores a copy of result in the context's collector; nothing without one.
void CollectMcpAppResult(const base::Context& ctx, const McpAppResult& result);

}  // namespace quillmar::tool
