#include "agent/stream/stream.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "agent/display/display_text.h"
#include "agent/stream/server_search_turn.h"
#include "provider/failures.h"
#include "provider/reasoning_replay.h"
#include "provider/send_with_retry.h"

namespace quillmar::agent::stream {
namespace {

// Tool-progress events come at most this often per stream, so a model that
// streams large arguments does not flood the front ends.
constexpr std::chrono::nanoseconds kProgressGap{249'999'999};

// Runs fn when the scope ends, on every way out.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

int64_t EstimateTokens(int64_t bytes) { return bytes > 0 ? (bytes + 3) / 4 : 0; }

void Upsert(std::vector<transcript::ToolCall>& calls, const transcript::ToolCall& call) {
  if (!call.Id.empty()) {
    for (transcript::ToolCall& existing : calls) {
      if (existing.Id == call.Id) {
        existing = call;
        return;
      }
    }
  }
  calls.push_back(call);
}

bool IsContextEnd(const base::Error& err) {
  return base::Is(err, base::kErrCanceled) || base::Is(err, base::kErrDeadlineExceeded);
}

// Everything one stream accumulates.
class StreamState {
 public:
  StreamState(const base::Context& ctx, const StreamAttempt& attempt, event::Sink* sink,
              const StreamServices& services)
      : ctx_(ctx),
        attempt_(attempt),
        sink_(sink),
        services_(services),
        clock_(services.Clock != nullptr ? *services.Clock : base::SystemClock()),
        search_(attempt.AttemptId) {}

  void Handle(const transcript::Chunk& chunk) {
    switch (chunk.Type) {
      case transcript::kChunkText:
        text_ += chunk.Text;
        EmitDelta(event::Kind::kText, chunk.Text);
        break;
      case transcript::kChunkReasoning:
        meta_.Ingest(&reasoning_, services_.ReasoningByteLimit, chunk);
        if (!chunk.Text.empty() && !has_post_llm_call_) {
          EmitDelta(event::Kind::kReasoning, chunk.Text);
        }
        break;
      case transcript::kChunkToolCallStart:
        saw_tool_delta_ = true;
        if (const auto& call = chunk.Extra().ToolCall) {
          Upsert(streamed_calls_, *call);
          EmitPartial(*call, std::nullopt);
        }
        break;
      case transcript::kChunkToolCallArgsDelta: {
        saw_tool_delta_ = true;
        const transcript::ChunkExtra& extra = chunk.Extra();
        max_arg_chars_ = std::max(max_arg_chars_, extra.ArgChars);
        if (!extra.ToolCall) break;
        const base::MonoTime now = clock_.Monotonic();
        if (last_progress_ && now - *last_progress_ <= kProgressGap) break;
        last_progress_ = now;
        Upsert(streamed_calls_, *extra.ToolCall);
        EmitPartial(*extra.ToolCall, extra.ArgChars);
        break;
      }
      case transcript::kChunkToolCall:
        saw_tool_delta_ = true;
        if (const auto& call = chunk.Extra().ToolCall) {
          calls_.push_back(*call);
          Upsert(streamed_calls_, *call);
          max_arg_chars_ = std::max(max_arg_chars_, static_cast<int64_t>(call->Arguments.size()));
        }
        break;
      case transcript::kChunkUsage:
        if (const auto& usage = chunk.Extra().Usage) {
          last_usage_ = *usage;
          if (services_.RecordUsage) services_.RecordUsage(*usage);
        }
        break;
      case transcript::kChunkResponsesItem:
        responses_items_ = meta_.IngestResponsesItem(
            std::move(responses_items_), chunk.Extra().ResponsesItem, services_.ReasoningByteLimit);
        break;
      case transcript::kChunkServerSearch:
        if (const auto& search = chunk.Extra().ServerSearch) search_.OnChunk(*search, sink_);
        break;
      default:  // "done" and unknown kinds: the stream ends only when it closes
        break;
    }
  }

  void SetHasPostLlmCall(bool has) { has_post_llm_call_ = has; }

  // A result of a stream that ended early: what arrived so far, the
  // reasoning finished, usage as given.
  StreamResult Partial(base::Error err, std::optional<transcript::Usage> usage, bool interrupted) {
    FinishReasoning();
    StreamResult result;
    result.Text = std::move(text_);
    result.Reasoning = std::move(stored_reasoning_);
    result.Meta = std::move(meta_);
    result.Calls = std::move(calls_);
    result.ResponsesItems = std::move(responses_items_);
    result.ServerSearch = search_.Calls();
    result.Usage = provider::UsageWithRequestAttemptCount(ctx_, usage);
    result.Interrupted = interrupted;
    result.SawToolDelta = saw_tool_delta_;
    result.StreamedCalls = std::move(streamed_calls_);
    result.MaxArgChars = max_arg_chars_;
    result.Err = std::move(err);
    return result;
  }

  // The estimate of a cut stream from what arrived.
  std::optional<transcript::Usage> CutUsage() const {
    return BestEffortStreamUsage(last_usage_, static_cast<int64_t>(text_.size()),
                                 static_cast<int64_t>(reasoning_.size()), kFinishInterrupted);
  }
  const std::optional<transcript::Usage>& LastUsage() const { return last_usage_; }

  // The end of a stream that closed normally (steps of interception and the
  // closing "message" event).
  StreamResult Complete() {
    FinishReasoning();
    ProviderResponse streamed{text_, stored_reasoning_, meta_.Signature, calls_, last_usage_};
    ProviderResponse response = streamed;
    if (services_.Interceptor != nullptr) {
      base::Result<ProviderResponse> intercepted =
          services_.Interceptor->InterceptProviderResponse(ctx_, std::move(streamed));
      if (!intercepted) {
        StreamResult failed;
        failed.Err = intercepted.error();
        failed.SawToolDelta = saw_tool_delta_;
        failed.StreamedCalls = std::move(streamed_calls_);
        failed.MaxArgChars = max_arg_chars_;
        return failed;
      }
      response = std::move(intercepted).value();
    }
    const bool reasoning_changed = response.Reasoning != stored_reasoning_;
    if (reasoning_changed || response.Signature != meta_.Signature) {
      // The provider's identity of the reasoning no longer matches it.
      meta_.ReasoningId.clear();
      meta_.ReasoningStatus.clear();
      meta_.ThinkingBlocks.clear();
      responses_items_ = provider::WithoutResponsesReasoning(responses_items_);
    }
    const std::string& shown_reasoning =
        reasoning_changed ? response.Reasoning : display_reasoning_;
    if (!response.Text.empty() || !display_reasoning_.empty()) {
      event::Event message;
      message.Kind = event::Kind::kMessage;
      message.Text = display::DisplayAssistantText(response.Text);
      message.Reasoning = shown_reasoning;
      Emit(std::move(message));
    }
    StreamResult result;
    result.Text = std::move(response.Text);
    result.Reasoning = std::move(response.Reasoning);
    result.Meta = std::move(meta_);
    result.Meta.Signature = std::move(response.Signature);
    result.Calls = std::move(response.Calls);
    result.ResponsesItems = std::move(responses_items_);
    result.ServerSearch = search_.Calls();
    result.Usage = provider::UsageWithRequestAttemptCount(ctx_, response.Usage);
    result.StreamedCalls = std::move(streamed_calls_);
    result.MaxArgChars = max_arg_chars_;
    return result;
  }

 private:
  void Emit(event::Event e) {
    if (sink_ != nullptr) sink_->Emit(e);
  }

  // Deltas are most of a stream: one event record is reused for all of
  // them instead of building and destroying a full record per delta.
  void EmitDelta(event::Kind kind, const std::string& delta) {
    if (sink_ == nullptr) return;
    delta_.Kind = kind;
    delta_.Text = delta;
    sink_->Emit(delta_);
  }

  void EmitPartial(const transcript::ToolCall& call, std::optional<int64_t> arg_chars) {
    event::Event e;
    e.Kind = event::Kind::kToolDispatch;
    e.Tool.ID = call.Id;
    e.Tool.Name = call.Name;
    e.Tool.ReadOnly = services_.ToolReadOnly && services_.ToolReadOnly(call.Name);
    e.Tool.Partial = true;
    e.Tool.AttemptId = attempt_.AttemptId;
    if (arg_chars) e.Tool.ArgChars = *arg_chars;
    Emit(std::move(e));
  }

  // Whether the provider needs this message's raw reasoning back, so a hook's
  // rewrite may only be shown, not stored.
  bool PreserveRawReasoning() const {
    if (!meta_.Signature.empty() || !meta_.ReasoningId.empty() || !meta_.ReasoningStatus.empty()) {
      return true;
    }
    if (services_.Provider == nullptr) return false;
    transcript::Message candidate;
    candidate.Role = transcript::kRoleAssistant;
    candidate.ReasoningContent = reasoning_;
    candidate.ToolCalls = calls_;
    candidate.ServerSearch = search_.Calls();
    return provider::RequiresAssistantReasoningReplay(services_.Provider, candidate);
  }

  void FinishReasoning() {
    if (finished_) return;
    finished_ = true;
    stored_reasoning_ = reasoning_;
    display_reasoning_ = reasoning_;
    if (!has_post_llm_call_ || reasoning_.empty()) return;
    std::string answer = services_.Hooks->PostLlmCall(ctx_, reasoning_, attempt_.Step);
    if (!answer.empty()) EmitDelta(event::Kind::kReasoning, answer);
    if (!PreserveRawReasoning()) stored_reasoning_ = answer;
    display_reasoning_ = std::move(answer);
  }

  const base::Context& ctx_;
  const StreamAttempt& attempt_;
  event::Sink* sink_;
  const StreamServices& services_;
  const base::Clock& clock_;
  bool has_post_llm_call_ = false;
  event::Event delta_;

  std::string text_;
  std::string reasoning_;
  ReasoningStreamMeta meta_;
  std::vector<transcript::ToolCall> calls_;
  std::vector<transcript::ToolCall> streamed_calls_;
  int64_t max_arg_chars_ = 0;
  bool saw_tool_delta_ = false;
  std::vector<transcript::RawJson> responses_items_;
  SearchTurn search_;
  std::optional<transcript::Usage> last_usage_;
  std::optional<base::MonoTime> last_progress_;

  bool finished_ = false;
  std::string stored_reasoning_;
  std::string display_reasoning_;
};

}  // namespace

std::optional<transcript::Usage> BestEffortStreamUsage(
    const std::optional<transcript::Usage>& usage, int64_t text_bytes, int64_t reasoning_bytes,
    std::string_view reason) {
  if (!usage && text_bytes == 0 && reasoning_bytes == 0) return std::nullopt;
  transcript::Usage estimate;
  if (usage) {
    estimate = *usage;
  } else {
    estimate.Unknown = true;
  }
  if (!reason.empty()) estimate.FinishReason = reason;
  const int64_t reasoning_tokens = EstimateTokens(reasoning_bytes);
  const int64_t completion_tokens = reasoning_tokens + EstimateTokens(text_bytes);
  if (estimate.ReasoningTokens < reasoning_tokens) {
    estimate.ReasoningTokens = reasoning_tokens;
    estimate.Estimated = true;
  }
  if (estimate.CompletionTokens < completion_tokens) {
    estimate.CompletionTokens = completion_tokens;
    estimate.Estimated = true;
  }
  if (estimate.TotalTokens < estimate.PromptTokens + estimate.CompletionTokens) {
    estimate.TotalTokens = estimate.PromptTokens + estimate.CompletionTokens;
    estimate.Estimated = true;
  }
  return estimate;
}

StreamResult StreamWithFrozen(const base::Context& ctx, const StreamAttempt& attempt,
                              event::Sink* sink, const StreamServices& services) {
  // Request-level retries of the provider show as "retrying" events.
  const base::Context notified =
      provider::WithRetryNotify(ctx, [sink](const provider::RetryInfo& info) {
        if (sink == nullptr) return;
        event::Event e;
        e.Kind = event::Kind::kRetrying;
        e.RetryAttempt = info.Attempt;
        e.RetryMax = info.Max;
        e.RetryScope = event::kRetryHeaders;
        sink->Emit(e);
      });
  // All attempts of one sampling loop share the counter of an outer context.
  auto [stream_ctx, cancel] = base::WithCancel(provider::WithRequestAttemptCounter(notified));
  const ScopeExit stop_stream(cancel);

  base::Result<provider::Request> request =
      services.PrepareRequest ? services.PrepareRequest(stream_ctx)
                              : base::Result<provider::Request>(provider::Request{});
  if (!request) {
    StreamResult failed;
    failed.Err = request.error();
    return failed;
  }

  std::function<void()> release;
  if (services.TrackHostStream) release = services.TrackHostStream(cancel);
  const ScopeExit release_registration(std::move(release));

  if (!services.OpenStream) {
    StreamResult failed;
    failed.Err = base::New("agent: no provider stream");
    return failed;
  }
  base::Result<base::Channel<transcript::Chunk>> opened = services.OpenStream(stream_ctx, *request);
  if (!opened) {
    StreamResult failed;
    failed.Err = opened.error();
    failed.Usage = provider::UsageWithRequestAttemptCount(stream_ctx, std::nullopt);
    return failed;
  }
  const base::Channel<transcript::Chunk> chunks = std::move(opened).value();

  StreamState state(stream_ctx, attempt, sink, services);
  state.SetHasPostLlmCall(services.Hooks != nullptr && services.Hooks->HasPostLlmCall());

  while (true) {
    // Whichever comes first: a chunk, the closing, or the end of the stream
    // context (a ready chunk is not taken once the context has ended).
    std::optional<transcript::Chunk> chunk = chunks.Recv(stream_ctx);
    if (!chunk && stream_ctx.Done()) {
      return state.Partial(stream_ctx.Err(), state.CutUsage(), /*interrupted=*/false);
    }
    if (!chunk) return state.Complete();
    if (chunk->Type != transcript::kChunkError) {
      state.Handle(*chunk);
      continue;
    }
    base::Error err = chunk->Extra().Err;
    // An error chunk must fail the attempt even when the provider left its
    // error out.
    if (!err) err = base::New("model stream failed without an error");
    if (provider::IsStreamInterrupted(err)) {
      return state.Partial(std::move(err), state.CutUsage(), /*interrupted=*/true);
    }
    std::optional<transcript::Usage> usage =
        IsContextEnd(err) ? state.CutUsage() : state.LastUsage();
    return state.Partial(std::move(err), std::move(usage), /*interrupted=*/false);
  }
}

}  // namespace quillmar::agent::stream
