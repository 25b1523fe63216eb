// The "provider.response" interception point: loaded extensions may rewrite
// a finished response (text, reasoning, signature, tool calls, usage) or
// refuse it before the agent acts on it. Without extensions there is no
// interceptor and the response stands as streamed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "transcript/message.h"
#include "transcript/usage.h"

namespace quillmar::agent::stream {

struct ProviderResponse {
  std::string Text;
  std::string Reasoning;
  std::string Signature;
  std::vector<transcript::ToolCall> Calls;
  std::optional<transcript::Usage> Usage;

  bool operator==(const ProviderResponse&) const = default;
};

class ProviderResponseInterceptor {
 public:
  virtual ~ProviderResponseInterceptor() = default;
  // The response to carry on with (response itself when nothing applied), or
  // the refusal ("extension blocked provider.response: <reason>") or
  // dispatch failure that fails the attempt.
  [[nodiscard]] virtual base::Result<ProviderResponse> InterceptProviderResponse(
      const base::Context& ctx, ProviderResponse response) = 0;
};

}  // namespace quillmar::agent::stream
