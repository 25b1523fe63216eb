#include "agent/sampling/request.h"

#include <re2/re2.h>

#include <cstdlib>
#include <utility>

#include "base/text.h"
#include "provider/failures.h"
#include "provider/native_tool_search.h"
#include "provider/opencode_go.h"
#include "provider/reasoning_replay.h"
#include "provider/transcript_projection.h"

namespace quillmar::agent::sampling {

namespace {

const base::ContextKey<bool> kManagedRecoveryKey;
const base::ContextKey<std::string> kResponseFormatKey;

const RE2& ExecutionPolicyBlock() {
  static const RE2 kPattern(R"((?s)\n*<execution-policy(?:\s+[^>]*)?>.*?</execution-policy>\s*$)");
  return kPattern;
}

}  // namespace

bool GovernorExperimentEnabled() {
  // Read once: the switch is a start-up setting, not something a running
  // agent follows.
  static const bool kEnabled = [] {
    const char* value = std::getenv("QUILLMAR_EXPERIMENT_GOVERNOR");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return kEnabled;
}

std::string StripTrailingExecutionPolicy(std::string_view text) {
  std::string out(text);
  if (out.find("<execution-policy") == std::string::npos) return out;
  RE2::GlobalReplace(&out, ExecutionPolicyBlock(), "");
  return out;
}

RequestPreparer::RequestPreparer(RequestSources sources) : sources_(std::move(sources)) {}

std::vector<transcript::Message> RequestPreparer::ProviderProjectionMessages(
    std::vector<transcript::Message> messages) {
  ProjectionHelpers& helpers = sources_.Projection ? *sources_.Projection : neutral_;
  const provider::Provider* prov = sources_.Provider.get();
  StrongProjection none;
  StrongProjection& strong = sources_.Strong ? *sources_.Strong : none;

  if (strong.Count > 0 && sources_.StrictAlternatingRoles) {
    messages = helpers.CoalesceUserRuns(std::move(messages));
  }
  if (strong.Count > 0) {
    const int64_t prefix =
        helpers.ResolveReasoningReplayPrefix(messages, strong.Count, strong.Anchor);
    if (prefix > 0) {
      transcript::MessageList stripped =
          provider::ProjectReasoningStrippedMessagesPrefix(prov, messages, prefix);
      const int64_t keep = std::min<int64_t>(prefix, static_cast<int64_t>(messages.size()));
      std::vector<transcript::Message> head(messages.begin(), messages.begin() + keep);
      messages = helpers.ReplayRecoveryFacts(head, std::move(stripped).Take());
    } else {
      strong.Count = 0;
      strong.Anchor.clear();
    }
  }
  if (strong.Count <= 0) {
    transcript::MessageList safe = provider::ProjectReplaySafeMessages(prov, messages);
    if (safe.Changed()) messages = std::move(safe).Take();
    if (sources_.StrictAlternatingRoles) messages = helpers.CoalesceUserRuns(std::move(messages));
  }
  return messages;
}

std::vector<transcript::Message> RequestPreparer::NormalizeModelRequestMessages(
    std::vector<transcript::Message> messages) {
  // The list is ours: a projection that changes nothing costs no copy.
  std::vector<transcript::Message> out;
  {
    transcript::MessageList projected =
        provider::ProjectMessages(messages, /*keep_tool_facts=*/false, /*keep_origin=*/false);
    out = projected.Changed() ? std::move(projected).Take() : std::move(messages);
  }
  out = ProviderProjectionMessages(std::move(out));
  for (transcript::Message& message : out) {
    message.CreatedAt = 0;
    if (message.Role == transcript::kRoleUser) {
      message.Content = StripTrailingExecutionPolicy(message.Content);
    }
  }
  return out;
}

base::Result<provider::Request> RequestPreparer::Build(const base::Context& ctx,
                                                       std::string_view trigger) {
  if (!sources_.Context) return base::Failf("prepare context: no context manager");
  base::Result<std::vector<transcript::Message>> prepared =
      sources_.Context->Prepare(ctx, trigger, /*force=*/false);
  if (!prepared) return base::Fail(std::move(prepared).error());
  std::vector<transcript::Message> messages =
      NormalizeModelRequestMessages(std::move(prepared).value());
  if (sources_.Interceptors) {
    if (base::Result<void> r = sources_.Interceptors->ContextPrepare(ctx, messages); !r) {
      return base::Fail(std::move(r).error());
    }
  }

  provider::Request request;
  request.Messages = std::move(messages);
  if (sources_.ToolSchemas) request.Tools = sources_.ToolSchemas(ctx);
  if (sources_.Temperature != 0) request.Temperature = sources_.Temperature;
  request.MaxTokens = sources_.MaxOutputTokens;
  request.ResponseFormat = ResponseFormatFromRequest(ctx);
  if (GovernorExperimentEnabled() && sources_.GovernorEngaged && sources_.GovernorEngaged()) {
    request.EffortOverride = "low";
  }
  if (provider::NativeToolSearchEnabled(sources_.Provider.get())) {
    request.ToolSearch = provider::ToolSearch{.Enabled = true};
  }
  if (sources_.Interceptors) {
    if (base::Result<void> r = sources_.Interceptors->ProviderRequest(ctx, request); !r) {
      return base::Fail(std::move(r).error());
    }
  }
  return request;
}

base::Result<provider::Request> RequestPreparer::Prepare(const base::Context& ctx) {
  base::Result<provider::Request> built = Build(ctx, "pressure");
  if (!built) return built;
  provider::Request request = std::move(built).value();
  if (sources_.Admission) {
    base::Result<void> admitted = sources_.Admission->ApplyAdmissionToRequest(ctx, request);
    if (!admitted) {
      const int64_t version = sources_.Context->CurrentProjectionVersion();
      base::Result<std::vector<transcript::Message>> overflow =
          sources_.Context->Prepare(ctx, "overflow", /*force=*/true);
      if (!overflow || sources_.Context->CurrentProjectionVersion() <= version) {
        return base::Fail(std::move(admitted).error());
      }
      built = Build(ctx, "pressure");
      if (!built) return built;
      request = std::move(built).value();
      if (base::Result<void> again = sources_.Admission->ApplyAdmissionToRequest(ctx, request);
          !again) {
        return base::Fail(std::move(again).error());
      }
    }
    sources_.Admission->StoreRequestShape(request);
  }
  // Built here and held by no one else, so the request is already frozen:
  // handing it over by value gives the caller the only copy.
  return request;
}

provider::Request FreezeProviderRequest(const provider::Request& request) {
  // Every member of a request is a value (lists, strings, optionals), so a
  // copy owns all of its parts; nothing is shared with the source.
  return request;
}

base::Context WithManagedRecovery(const base::Context& ctx) {
  return base::WithValue(ctx, kManagedRecoveryKey, true);
}

bool InManagedRecovery(const base::Context& ctx) {
  const bool* marked = ctx.Value(kManagedRecoveryKey);
  return marked != nullptr && *marked;
}

base::Result<base::Channel<transcript::Chunk>> StreamProviderRequest(
    const base::Context& ctx, provider::Provider& provider, OutputAdmission* admission,
    const provider::Request& request) {
  base::Result<base::Channel<transcript::Chunk>> stream = provider.Stream(ctx, request);
  if (stream || InManagedRecovery(ctx)) return stream;
  const provider::OutputLimitError* limit = provider::AsOutputLimitError(stream.error());
  if (limit == nullptr || limit->MaxOutputTokens <= 0 ||
      limit->MaxOutputTokens >= request.MaxTokens) {
    return stream;
  }
  if (admission != nullptr) admission->LearnOutputBudget(limit->MaxOutputTokens);
  provider::Request lowered = FreezeProviderRequest(request);
  lowered.MaxTokens = limit->MaxOutputTokens;
  return provider.Stream(ctx, lowered);
}

bool IsEmptyStreamResult(std::string_view text, std::string_view reasoning,
                         const std::vector<transcript::ToolCall>& calls,
                         const std::vector<transcript::RawJson>& responses_items,
                         const std::vector<transcript::ServerSearchCall>& server_search) {
  return base::TrimSpace(text).empty() && base::TrimSpace(reasoning).empty() && calls.empty() &&
         responses_items.empty() && server_search.empty();
}

base::Context WithResponseFormat(const base::Context& ctx, std::string_view format) {
  const std::string_view name = base::TrimSpace(format);
  if (name.empty()) return ctx;
  return base::WithValue(ctx, kResponseFormatKey, std::string(name));
}

std::optional<provider::ResponseFormat> ResponseFormatFromRequest(const base::Context& ctx) {
  const std::string* name = ctx.Value(kResponseFormatKey);
  if (name == nullptr || name->empty()) return std::nullopt;
  return provider::ResponseFormat{.Type = *name};
}

base::Context WithProviderCacheSession(const base::Context& ctx, std::string_view session_path,
                                       session::Session* session) {
  std::string key(session_path);
  if (key.empty() && session != nullptr) {
    key = session->CacheSessionId();
    if (key.empty()) {
      key = provider::NewCacheSessionId();
      session->SetCacheSessionId(key);
    }
  }
  if (key.empty()) return ctx;
  return provider::WithCacheSession(ctx, key);
}

}  // namespace quillmar::agent::sampling
