#include "provider/openai/prefix_continuation.h"

#include "provider/chunk_batch.h"
#include "provider/openai/client.h"
#include "provider/openai/request_encoding.h"
#include "provider/openai/stream_reader.h"
#include "provider/send_with_retry.h"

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

// Queues the usage (when there is one), then ChunkDone.
void EmitUsageAndDone(ChunkSink& out, const std::optional<transcript::Usage>& usage) {
  if (usage && !out.Add(UsageChunk(*usage))) return;
  (void)out.Add(transcript::DoneChunk());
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

// Stands between a pass's reader and the consumer: keeps the answer and
// reasoning text for a prefix, holds usage and done back, and decides what
// an error means.
class PrefixRelay final : public ChunkSink {
 public:
  PrefixRelay(const base::Context& ctx, ChunkSink& out) : ctx_(ctx), out_(out) {}

  void BeginPass(int pass) {
    pass_ = pass;
    pass_usage_.reset();
    produced_ = false;
    tool_call_seen_ = false;
  }

  bool Add(transcript::Chunk&& chunk) override {
    if (ended_) return false;
    switch (chunk.Type) {
      case transcript::kChunkText:
      case transcript::kChunkReasoning: {
        std::string& buffer = chunk.Type == transcript::kChunkText ? answer_ : reasoning_;
        AppendBounded(buffer, overflow_, chunk.Text);
        bool non_empty = !chunk.Text.empty();
        if (!out_.Add(std::move(chunk))) return false;
        produced_ = produced_ || non_empty;
        return true;
      }
      case transcript::kChunkToolCallStart:
      case transcript::kChunkToolCallArgsDelta:
      case transcript::kChunkToolCall:
        produced_ = true;
        tool_call_seen_ = true;
        return out_.Add(std::move(chunk));
      case transcript::kChunkUsage:
        pass_usage_ = MergeUsage(pass_usage_, chunk.Extra().Usage, false);
        return true;
      case transcript::kChunkDone:
        return true;
      case transcript::kChunkError:
        ended_ = true;
        if (pass_ > 0 && !produced_ && !ctx_.Err()) {
          // The continuation failed before adding anything: the first
          // pass's answer stands on its own.
          EmitUsageAndDone(out_, total_);
        } else {
          (void)out_.Add(std::move(chunk));
        }
        return false;
      default:
        return out_.Add(std::move(chunk));
    }
  }
  bool HandOver() override { return out_.HandOver(); }
  bool Flush() override { return out_.Flush(); }

  // After a pass that ended normally: its usage joins the total; true when
  // the answer stopped at the output limit and may be continued.
  bool EndPass(const Settings& settings) {
    total_ = MergeUsage(total_, pass_usage_, true);
    return pass_ == 0 && pass_usage_ && pass_usage_->FinishReason == "length" && !tool_call_seen_ &&
           !overflow_ &&
           (!answer_.empty() || (settings.ThinkingType != "disabled" && !reasoning_.empty()));
  }
  // Ends the stream with the total usage and ChunkDone.
  void Finish() { EmitUsageAndDone(out_, total_); }

  bool Ended() const { return ended_; }
  const std::string& Answer() const { return answer_; }
  const std::string& Reasoning() const { return reasoning_; }

 private:
  const base::Context& ctx_;
  ChunkSink& out_;
  std::string answer_;
  std::string reasoning_;
  bool overflow_ = false;
  std::optional<transcript::Usage> total_;
  int pass_ = 0;
  std::optional<transcript::Usage> pass_usage_;
  bool produced_ = false;
  bool tool_call_seen_ = false;
  bool ended_ = false;  // an error ended the stream
};

}  // namespace

}  // namespace detail

void Client::ReadWithPrefixContinuation(const base::Context& ctx, base::Context counted,
                                        std::shared_ptr<http::Body> reply, ChunkBatch& out,
                                        const Request& request) {
  detail::PrefixRelay relay(ctx, out);
  for (int pass = 0;; ++pass) {
    relay.BeginPass(pass);
    detail::StreamOnce(counted, settings_, reply, relay, clock_);
    if (relay.Ended() || ctx.Err()) return;
    if (!relay.EndPass(settings_)) {
      relay.Finish();
      return;
    }
    detail::ChatRequest prefix =
        detail::BuildPrefixRequest(settings_, relay.Answer(), relay.Reasoning(), request);
    base::Result<std::string> body = detail::MarshalChatRequest(prefix);
    counted = WithRequestAttemptCounter(ctx);
    base::Result<http::Response> next =
        body ? SendChat(counted, settings_.PrefixChatUrl, request.Tools, *body)
             : base::Result<http::Response>(base::Fail(body.error()));
    if (!next) {
      relay.Finish();
      return;
    }
    reply = next->Body;
  }
}

}  // namespace quillmar::provider::openai
