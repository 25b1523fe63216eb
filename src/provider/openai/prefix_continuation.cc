#include "provider/openai/prefix_continuation.h"

#include "provider/openai/client.h"
#include "provider/openai/request_encoding.h"
#include "provider/openai/stream_reader.h"

namespace quillmar::provider::openai {

namespace detail {

namespace {

int64_t RequestCountOf(const transcript::Usage& usage) {
  return std::max<int64_t>(usage.RequestCount, 1);
}

}  // namespace

std::optional<transcript::Usage> MergeUsage(const std::optional<transcript::Usage>& total,
                                            const std::optional<transcript::Usage>& next,
                                            bool sum_request_counts) {
  if (!next) return total;
  if (!total) return next;
  transcript::Usage out = *total;
  out.PromptTokens += next->PromptTokens;
  out.CompletionTokens += next->CompletionTokens;
  out.TotalTokens += next->TotalTokens;
  out.CacheHitTokens += next->CacheHitTokens;
  out.CacheMissTokens += next->CacheMissTokens;
  out.CacheWriteTokens += next->CacheWriteTokens;
  out.CacheWriteBilledTokens += next->CacheWriteBilledTokens;
  out.ReasoningTokens += next->ReasoningTokens;
  int64_t a = RequestCountOf(*total);
  int64_t b = RequestCountOf(*next);
  out.RequestCount = sum_request_counts ? a + b : std::max(a, b);
  out.FinishReason = next->FinishReason;
  return out;
}

namespace {

// Sends the usage (when there is one), then ChunkDone.
void EmitUsageAndDone(const base::Context& ctx, const base::Channel<transcript::Chunk>& out,
                      const std::optional<transcript::Usage>& usage) {
  if (usage && !SendChunk(ctx, out, UsageChunk(*usage))) return;
  SendChunk(ctx, out, transcript::DoneChunk());
}

// Appends text to buffer unless that would pass the bound; false once the
// buffer is over it (and no longer usable as a prefix).
bool AppendBounded(std::string& buffer, bool& overflow, std::string_view text) {
  if (overflow || buffer.size() + text.size() > kMaxPrefixBytes) {
    overflow = true;
    buffer.clear();
    buffer.shrink_to_fit();
    return false;
  }
  buffer.append(text);
  return true;
}

}  // namespace

}  // namespace detail

void Client::RelayWithPrefixContinuation(const base::Context& ctx,
                                         base::Channel<transcript::Chunk> inner,
                                         const base::Channel<transcript::Chunk>& outer,
                                         const Request& request) {
  struct CloseOnExit {
    const base::Channel<transcript::Chunk>& Channel;
    ~CloseOnExit() { Channel.Close(); }
  } close_outer{outer};
  std::string answer;
  std::string reasoning;
  bool overflow = false;
  std::optional<transcript::Usage> total;
  for (int pass = 0;; ++pass) {
    std::optional<transcript::Usage> pass_usage;
    bool produced = false;
    bool tool_call_seen = false;
    while (std::optional<transcript::Chunk> chunk = inner.Recv()) {
      switch (chunk->Type) {
        case transcript::kChunkText:
        case transcript::kChunkReasoning: {
          std::string& buffer = chunk->Type == transcript::kChunkText ? answer : reasoning;
          detail::AppendBounded(buffer, overflow, chunk->Text);
          bool non_empty = !chunk->Text.empty();
          if (!detail::SendChunk(ctx, outer, std::move(*chunk))) return;
          produced = produced || non_empty;
          break;
        }
        case transcript::kChunkToolCallStart:
        case transcript::kChunkToolCallArgsDelta:
        case transcript::kChunkToolCall:
          produced = true;
          tool_call_seen = true;
          if (!detail::SendChunk(ctx, outer, std::move(*chunk))) return;
          break;
        case transcript::kChunkUsage:
          pass_usage = detail::MergeUsage(pass_usage, chunk->Usage, false);
          break;
        case transcript::kChunkDone:
          break;
        case transcript::kChunkError:
          if (pass > 0 && !produced && !ctx.Err()) {
            // The continuation failed before adding anything: the first
            // pass's answer stands on its own.
            detail::EmitUsageAndDone(ctx, outer, total);
            return;
          }
          detail::SendChunk(ctx, outer, std::move(*chunk));
          return;
        default:
          if (!detail::SendChunk(ctx, outer, std::move(*chunk))) return;
          break;
      }
    }
    if (ctx.Err()) return;
    total = detail::MergeUsage(total, pass_usage, true);
    bool continue_answer =
        pass == 0 && pass_usage && pass_usage->FinishReason == "length" && !tool_call_seen &&
        !overflow &&
        (!answer.empty() || (settings_.ThinkingType != "disabled" && !reasoning.empty()));
    if (!continue_answer) {
      detail::EmitUsageAndDone(ctx, outer, total);
      return;
    }
    detail::ChatRequest prefix = detail::BuildPrefixRequest(settings_, answer, reasoning, request);
    base::Result<std::string> body = detail::MarshalChatRequest(prefix);
    base::Result<base::Channel<transcript::Chunk>> next =
        body ? OpenStream(ctx, settings_.PrefixChatUrl, request.Tools, *body)
             : base::Result<base::Channel<transcript::Chunk>>(base::Fail(body.error()));
    if (!next) {
      detail::EmitUsageAndDone(ctx, outer, total);
      return;
    }
    inner = *next;
  }
}

}  // namespace quillmar::provider::openai
