// Building, admitting, freezing and sending the request of one model round.
// The tool loop prepares one frozen request per round; every attempt of the
// round (retries, repairs) sends a fresh copy of it, so what the vendor sees
// does not drift when a provider, an interceptor or a sink changes the
// request it was handed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sampling/neighbours.h"
#include "base/channel.h"
#include "base/context.h"
#include "base/result.h"
#include "provider/provider.h"
#include "provider/request.h"
#include "session/session.h"
#include "transcript/chunk.h"
#include "transcript/message.h"

namespace quillmar::agent::sampling {

// Everything a round's request is built from. Pointers may be null where
// noted; the preparer never owns more than the shared pointers it holds.
struct RequestSources {
  provider::ProviderPtr Provider;
  // The provider-visible tool schemas of the round.
  std::function<std::vector<transcript::ToolSchema>(const base::Context&)> ToolSchemas;
  std::shared_ptr<ContextPreparer> Context;
  std::shared_ptr<RequestInterceptors> Interceptors;  // null: no interceptor
  std::shared_ptr<OutputAdmission> Admission;         // null: every request admitted
  std::shared_ptr<ProjectionHelpers> Projection;      // null: the neutral helpers
  // The conversation's strong projection; read and ended by the projection.
  // Null: none.
  StrongProjection* Strong = nullptr;
  double Temperature = 0;  // exactly 0: no temperature is sent
  int64_t MaxOutputTokens = 0;
  bool StrictAlternatingRoles = false;
  // Whether the reasoning governor has engaged for the task; the effort is
  // lowered only when the governor experiment was switched on at start.
  std::function<bool()> GovernorEngaged;
};

class RequestPreparer {
 public:
  explicit RequestPreparer(RequestSources sources);

  // A request from the context prepared for trigger, normalised, offered
  // the tools, the settings and the context's response format, and passed
  // through the request interceptors.
  [[nodiscard]] base::Result<provider::Request> Build(const base::Context& ctx,
                                                      std::string_view trigger);
  // The round's frozen request: built under "pressure" and admitted; a
  // refusal gets one forced "overflow" preparation and, when that installed
  // a new projection, one more build and admission.
  [[nodiscard]] base::Result<provider::Request> Prepare(const base::Context& ctx);
  // The provider's projection, the strong reasoning projection, then a copy
  // with creation times cleared and trailing execution-policy blocks cut
  // from user messages.
  std::vector<transcript::Message> NormalizeModelRequestMessages(
      std::vector<transcript::Message> messages);
  // The reasoning-replay side of NormalizeModelRequestMessages.
  std::vector<transcript::Message> ProviderProjectionMessages(
      std::vector<transcript::Message> messages);

 private:
  RequestSources sources_;
  NeutralProjectionHelpers neutral_;
};

// A deep copy: every list and byte string of the request is the copy's own.
provider::Request FreezeProviderRequest(const provider::Request& request);

// The text with a trailing <execution-policy> block (and the line feeds
// before it) removed.
std::string StripTrailingExecutionPolicy(std::string_view text);

// Marks the attempts of managed sampling recovery, which repairs output
// limit refusals itself.
base::Context WithManagedRecovery(const base::Context& ctx);
bool InManagedRecovery(const base::Context& ctx);

// Streams request. Outside managed recovery, an output-limit refusal that
// names a maximum below the request's MaxTokens is learned (admission may be
// null) and a copy of the request with that maximum is sent once more.
[[nodiscard]] base::Result<base::Channel<transcript::Chunk>> StreamProviderRequest(
    const base::Context& ctx, provider::Provider& provider, OutputAdmission* admission,
    const provider::Request& request);

// Nothing visible and nothing to replay came back.
bool IsEmptyStreamResult(std::string_view text, std::string_view reasoning,
                         const std::vector<transcript::ToolCall>& calls,
                         const std::vector<transcript::RawJson>& responses_items,
                         const std::vector<transcript::ServerSearchCall>& server_search);

// The response format a turn asks for (a blank name asks for none).
base::Context WithResponseFormat(const base::Context& ctx, std::string_view format);
std::optional<provider::ResponseFormat> ResponseFormatFromRequest(const base::Context& ctx);

// The context carrying the prompt-cache session of the conversation: its
// transcript path, or, for a conversation without a file, a key the session
// keeps for its lifetime ("quillmar-" and 26 base-32 characters).
base::Context WithProviderCacheSession(const base::Context& ctx, std::string_view session_path,
                                       session::Session* session);

// Whether the reasoning-governor experiment was switched on when the
// program started (QUILLMAR_EXPERIMENT_GOVERNOR exactly "1").
bool GovernorExperimentEnabled();

}  // namespace quillmar::agent::sampling
