#include "provider/recovery.h"

#include <memory>

#include "base/sleep.h"
#include "base/task.h"
#include "base/text.h"
#include "http/net_errors.h"
#include "provider/failures.h"
#include "provider/send_with_retry.h"

namespace quillmar::provider {

using namespace std::chrono_literals;

const base::Error kErrEmptyProviderResponse = base::New("empty provider response");

namespace {

const base::ContextKey<RecoverySleeper> kRecoverySleeperKey;

bool Cancelled(const base::Error& err) {
  return base::Is(err, base::kErrCanceled) || base::Is(err, base::kErrDeadlineExceeded);
}

}  // namespace

RecoveryClass ClassifyRecovery(const base::Error& failure) {
  RecoveryClass out;
  if (!failure || Cancelled(failure)) return out;
  if (std::optional<QuotaError> quota = AsQuotaError(failure)) {
    out.Kind = "quota";
    out.Status = quota->Status;
    out.Code = quota->Code;
    out.Retryable = true;
    return out;
  }
  if (base::As<AuthError>(failure) != nullptr) {
    out.Kind = "auth";
    return out;
  }
  if (AsContextLimitError(failure) != nullptr || AsOutputLimitError(failure) != nullptr) {
    out.Kind = "limit";
    return out;
  }
  if (AsReasoningReplayError(failure) != nullptr) {
    out.Kind = "protocol";
    return out;
  }
  if (const auto* api = base::As<ApiError>(failure)) {
    out.Kind = "headers";
    out.Status = api->Status;
    out.Code = VendorErrorCode(api->Body);
    out.RetryAfter = api->RetryAfter;
    int s = api->Status;
    out.Retryable = s == 408 || s == 409 || s == 429 || (s >= 500 && s <= 599);
    if (api->ShouldRetry == "false") out.Retryable = false;
    return out;
  }
  if (IsStreamInterrupted(failure)) {
    out.Kind = "stream";
    out.Retryable = true;
    return out;
  }
  if (base::Is(failure, kErrEmptyProviderResponse)) {
    out.Kind = "empty";
    out.Retryable = true;
    return out;
  }
  if (base::As<http::NetError>(failure) != nullptr || base::Is(failure, http::kErrEof) ||
      base::Is(failure, base::kErrUnexpectedEof) || IsConnReset(failure)) {
    out.Kind = "connect";
    out.Retryable = true;
    return out;
  }
  return out;
}

base::Context WithRecoverySleeper(const base::Context& ctx, RecoverySleeper sleeper) {
  return base::WithValue(ctx, kRecoverySleeperKey, std::move(sleeper));
}

bool AuxiliarySleep(const base::Context& ctx, base::Duration d, const base::Clock& clock) {
  if (const RecoverySleeper* sleeper = ctx.Value(kRecoverySleeperKey); sleeper && *sleeper) {
    return (*sleeper)(ctx, d);
  }
  return base::Sleep(ctx, d, clock).has_value();
}

// ---- side requests ---------------------------------------------------------------

namespace {

void AddUsage(transcript::Usage& total, const transcript::Usage& part) {
  total.PromptTokens += part.PromptTokens;
  total.CompletionTokens += part.CompletionTokens;
  total.TotalTokens += part.TotalTokens;
  total.CacheHitTokens += part.CacheHitTokens;
  total.CacheMissTokens += part.CacheMissTokens;
  total.ReasoningTokens += part.ReasoningTokens;
  total.CacheWriteTokens += part.CacheWriteTokens;
  total.CacheWriteBilledTokens += part.CacheWriteBilledTokens;
  total.FinishReason = part.FinishReason;
  total.Estimated = total.Estimated || part.Estimated;
  total.Unknown = total.Unknown || part.Unknown;
}

// The outcome of reading one attempt's stream.
enum class ReadEnd { kFinished, kAbandoned };

void RunAuxiliary(const base::Context& caller_ctx, const ProviderPtr& provider,
                  const Request& request, const base::Clock& clock,
                  const base::Channel<transcript::Chunk>& out) {
  base::Context ctx = WithManagedRecovery(WithIndependentRequestAttemptCounter(caller_ctx));
  transcript::Usage total;
  std::vector<transcript::Chunk> buffer;
  for (int attempt = 0; attempt < 4; ++attempt) {
    buffer.clear();
    auto [child, cancel_child] = base::WithCancel(ctx);
    base::Error failure;
    std::optional<transcript::Usage> usage;
    bool done = false;
    base::Result<base::Channel<transcript::Chunk>> stream = provider->Stream(child, request);
    if (!stream) {
      failure = stream.error();
    } else {
      size_t text_bytes = 0;
      while (true) {
        std::optional<transcript::Chunk> chunk = stream->Recv(ctx);
        if (!chunk) {
          if (ctx.Done()) {
            // The caller gave up: end with nothing more sent.
            cancel_child();
            return;
          }
          break;  // the provider closed its channel
        }
        if (chunk->Type == transcript::kChunkError) {
          failure = chunk->Extra().Err ? chunk->Extra().Err : base::New("auxiliary provider error");
          break;
        }
        text_bytes += chunk->Text.size();
        if (text_bytes > kAuxiliaryTextLimit) {
          failure = base::New("auxiliary response exceeds local limit");
          break;
        }
        if (chunk->Type == transcript::kChunkUsage) {
          if (chunk->Extra().Usage) usage = *chunk->Extra().Usage;
          continue;
        }
        if (chunk->Type == transcript::kChunkDone) done = true;
        buffer.push_back(std::move(*chunk));
      }
      if (!failure && !done) {
        failure = MakeStreamInterrupted(base::New("auxiliary response ended before terminal event"),
                                        "unexpected_eof");
      }
    }
    // Ends the provider's stream; its producer never blocks on a cancelled context.
    cancel_child();
    if (usage) {
      AddUsage(total, *usage);
    } else {
      total.Unknown = true;
    }
    int64_t count = RequestAttemptCount(ctx);
    total.RequestCount = count > 0 ? count : attempt + 1;
    if (!failure) break;

    RecoveryClass verdict = ClassifyRecovery(failure);
    if (!verdict.Retryable || attempt == 3) {
      // A send fails only once ctx has ended, when no one reads the stream.
      (void)out.Send(ctx, UsageChunk(total));
      (void)out.Send(ctx, transcript::ErrorChunk(failure));
      return;
    }
    base::Duration wait = std::max<base::Duration>(verdict.RetryAfter, 2s * (1 << attempt));
    if (!AuxiliarySleep(ctx, wait, clock)) return;
  }
  if (!out.Send(ctx, UsageChunk(total))) return;
  for (transcript::Chunk& chunk : buffer) {
    if (!out.Send(ctx, std::move(chunk))) return;
  }
}

}  // namespace

AuxiliaryStream::AuxiliaryStream(base::Channel<transcript::Chunk> chunks, base::CancelFunc cancel,
                                 base::Task task)
    : chunks_(std::move(chunks)), cancel_(std::move(cancel)), task_(std::move(task)) {}

AuxiliaryStream::~AuxiliaryStream() {
  if (cancel_) cancel_();
  if (task_.Joinable()) task_.Join();
}

AuxiliaryStream StreamAuxiliary(const base::Context& ctx, ProviderPtr provider, Request request,
                                const base::Clock& clock) {
  base::Channel<transcript::Chunk> out;
  auto [work_ctx, cancel] = base::WithCancel(ctx);
  base::Task task = base::Task::Start([work_ctx = work_ctx, provider = std::move(provider),
                                       request = std::move(request), &clock, out] {
    // The channel is closed however the work ends.
    struct CloseOnExit {
      const base::Channel<transcript::Chunk>& Channel;
      ~CloseOnExit() { Channel.Close(); }
    } close_on_exit{out};
    RunAuxiliary(work_ctx, provider, request, clock, out);
  });
  return AuxiliaryStream(out, cancel, std::move(task));
}

// ---- run state of a tool result --------------------------------------------------

std::string ToolResultRunState(const transcript::Message& message) {
  const std::string& stored = message.ToolRunState;
  if (stored == transcript::kToolRunCompleted || stored == transcript::kToolRunNotStarted ||
      stored == transcript::kToolRunUnknown) {
    return stored;
  }
  if (!stored.empty()) return std::string(transcript::kToolRunUnknown);
  std::string content = base::ToLower(base::TrimSpace(message.Content));
  if (content.find("write outcome unknown:") != std::string::npos) {
    return std::string(transcript::kToolRunUnknown);
  }
  if (content == "[no result: the previous turn was interrupted before this tool call completed]") {
    return std::string(transcript::kToolRunUnknown);
  }
  if (content.starts_with("cancelled: context cancelled before execution") ||
      content.starts_with("cancelled: tool dispatch was not durable")) {
    return std::string(transcript::kToolRunNotStarted);
  }
  if (content.starts_with("cancelled:") || content.find("context canceled") != std::string::npos ||
      content.find("context cancelled") != std::string::npos) {
    return std::string(transcript::kToolRunUnknown);
  }
  return std::string(transcript::kToolRunCompleted);
}

}  // namespace quillmar::provider
