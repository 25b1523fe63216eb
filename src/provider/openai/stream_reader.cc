#include "provider/openai/stream_reader.h"

#include <map>
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/time_format.h"
#include "provider/failures.h"
#include "provider/idle_watchdog.h"
#include "provider/openai/stream_event.h"
#include "provider/openai/think_splitter.h"
#include "provider/payload_json.h"
#include "provider/send_with_retry.h"
#include "provider/stream_drain.h"
#include "provider/stream_scanner.h"

namespace quillmar::provider::openai::detail {

namespace {

// ---- reader ----------------------------------------------------------------

struct ToolCallState {
  transcript::ToolCall Call;
  bool Announced = false;
  int64_t LastBucket = 0;
};

class Reader {
 public:
  Reader(const base::Context& ctx, const Settings& settings, ChunkSink& out)
      : ctx_(ctx), s_(settings), out_(out) {}

  // Handles one decoded event; a failure ends the stream.
  base::Result<void> Handle(StreamEvent& event) {
    if (event.ErrorMessage) return base::Failf("{}: {}", s_.Name, *event.ErrorMessage);
    if (!event.FinishReason.empty()) finish_reason_ = event.FinishReason;
    if (event.Usage) {
      transcript::Usage usage = NormaliseUsage(*event.Usage);
      usage.FinishReason = finish_reason_;
      ApplyRequestAttemptCount(ctx_, &usage);
      if (!Send(UsageChunk(std::move(usage)))) return Ended();
    }
    if (!event.HasChoice) return {};
    if (!EmitReasoning(event)) return Ended();
    if (!event.Content.empty() && splitter_.Passthrough()) {
      transcript::Chunk chunk;  // a text chunk
      chunk.Text = std::move(event.Content);
      if (!Send(std::move(chunk))) return Ended();
    } else if (!event.Content.empty()) {
      ThinkSplitter::Parts parts = splitter_.Push(event.Content);
      if (!parts.Reasoning.empty() && !Send(ReasoningChunk(std::move(parts.Reasoning)))) {
        return Ended();
      }
      if (!parts.Text.empty() && !Send(transcript::TextChunk(std::move(parts.Text))))
        return Ended();
    }
    for (DeltaToolCall& delta : event.ToolCalls) {
      if (base::Result<void> handled = HandleToolCall(delta); !handled) return handled;
    }
    return {};
  }

  bool Completed() const { return !finish_reason_.empty(); }

  // Held-back text, the assembled tool calls, then ChunkDone.
  base::Result<void> Finish() {
    ThinkSplitter::Parts held = splitter_.Flush();
    if (!held.Reasoning.empty()) {
      if (!Send(ReasoningChunk(std::move(held.Reasoning)))) return Ended();
    } else if (!held.Text.empty()) {
      if (!Send(transcript::TextChunk(std::move(held.Text)))) return Ended();
    }
    for (auto& [index, state] : calls_) {
      if (state.Call.Id.empty()) state.Call.Id = fmt::format("call_{}", index);
      transcript::Chunk chunk;
      chunk.Type = transcript::kChunkToolCall;
      chunk.MutableExtra().ToolCall = std::move(state.Call);
      if (!Send(std::move(chunk))) return Ended();
    }
    if (!Send(transcript::DoneChunk())) return Ended();
    return {};
  }

 private:
  bool Send(transcript::Chunk&& chunk) { return out_.Add(std::move(chunk)); }
  // Why a send failed: only the end of ctx stops one.
  base::Failure Ended() const { return base::Fail(ctx_.Err()); }

  static transcript::Chunk ReasoningChunk(std::string text) {
    transcript::Chunk chunk;
    chunk.Type = transcript::kChunkReasoning;
    chunk.Text = std::move(text);
    return chunk;
  }

  bool EmitReasoning(StreamEvent& event) {
    std::string text = event.ReasoningContent && !event.ReasoningContent->empty()
                           ? std::move(*event.ReasoningContent)
                           : std::move(event.Reasoning);
    if (!text.empty()) return Send(ReasoningChunk(std::move(text)));
    if (!event.ReasoningContent) return true;
    // The vendor sent the reasoning field empty: the turn loop needs to know.
    transcript::Chunk chunk = ReasoningChunk({});
    chunk.MutableExtra().ReasoningState = std::string(transcript::kReasoningStateEmpty);
    return Send(std::move(chunk));
  }

  base::Result<void> HandleToolCall(DeltaToolCall& delta) {
    auto it = calls_.find(delta.Index);
    if (it == calls_.end()) {
      if (calls_.size() >= kMaxToolCalls) {
        return base::Failf("{}: stream holds more than {} tool calls", s_.Name, kMaxToolCalls);
      }
      it = calls_.emplace(delta.Index, ToolCallState{}).first;
    }
    ToolCallState& state = it->second;
    if (!delta.Id.empty()) state.Call.Id = std::move(delta.Id);
    if (!delta.Name.empty()) state.Call.Name = std::move(delta.Name);
    if (!delta.Arguments.empty()) {
      argument_bytes_ += delta.Arguments.size();
      if (argument_bytes_ > kMaxToolArgumentBytes) {
        return base::Failf("{}: tool call arguments exceed {} bytes", s_.Name,
                           kMaxToolArgumentBytes);
      }
      state.Call.Arguments += delta.Arguments;
    }
    if (!delta.Signature.empty()) state.Call.ThoughtSignature = std::move(delta.Signature);
    if (!state.Call.Name.empty() && !state.Announced) {
      state.Announced = true;
      if (!Send(CallChunk(transcript::kChunkToolCallStart, state.Call))) return Ended();
    }
    if (state.Announced) {
      int64_t length = static_cast<int64_t>(state.Call.Arguments.size());
      int64_t bucket = length / 2048;
      if (bucket > state.LastBucket) {
        state.LastBucket = bucket;
        transcript::Chunk chunk = CallChunk(transcript::kChunkToolCallArgsDelta, state.Call);
        chunk.MutableExtra().ArgChars = length;
        if (!Send(std::move(chunk))) return Ended();
      }
    }
    return {};
  }

  static transcript::Chunk CallChunk(transcript::ChunkType type, const transcript::ToolCall& call) {
    transcript::Chunk chunk;
    chunk.Type = type;
    transcript::ToolCall brief;
    brief.Id = call.Id;
    brief.Name = call.Name;
    chunk.MutableExtra().ToolCall = std::move(brief);
    return chunk;
  }

  const base::Context& ctx_;
  const Settings& s_;
  ChunkSink& out_;
  std::string finish_reason_;
  ThinkSplitter splitter_;
  std::map<int64_t, ToolCallState> calls_;  // by stream index, in ascending order
  size_t argument_bytes_ = 0;
};

}  // namespace

transcript::Usage NormaliseUsage(const WireUsage& w) {
  transcript::Usage u;
  int64_t prompt = w.PromptTokens;
  bool derived = false;
  if (prompt == 0 &&
      (w.InputTokens != 0 || w.CacheCreationInputTokens != 0 || w.CacheReadInputTokens != 0)) {
    prompt = w.InputTokens + w.CacheCreationInputTokens + w.CacheReadInputTokens;
    derived = true;
  }
  int64_t completion = w.CompletionTokens != 0 ? w.CompletionTokens : w.OutputTokens;
  int64_t total = w.TotalTokens;
  if (total == 0 && (prompt != 0 || completion != 0)) total = prompt + completion;
  int64_t hits = w.PromptCacheHitTokens != 0 ? w.PromptCacheHitTokens
                 : w.CachedTokens != 0       ? w.CachedTokens
                                             : w.CacheReadInputTokens;
  int64_t misses = 0;
  if (w.PromptCacheMissTokens != 0) {
    misses = w.PromptCacheMissTokens;
  } else if (derived) {
    misses = w.InputTokens + w.CacheCreationInputTokens;
  } else if (hits > 0 && hits < prompt) {
    misses = prompt - hits;
  }
  u.PromptTokens = prompt;
  u.CompletionTokens = completion;
  u.TotalTokens = total;
  u.CacheHitTokens = hits;
  u.CacheMissTokens = misses;
  u.ReasoningTokens = w.ReasoningTokens;
  return u;
}

base::Result<void> ReadStream(const base::Context& ctx, const Settings& s,
                              const std::shared_ptr<http::Body>& body, ChunkSink& out,
                              const base::Clock& clock) {
  struct CloseOnExit {
    http::Body& Body;
    ~CloseOnExit() { Body.Close(); }
  } close_body{*body};
  base::Duration idle = IdleLimit(s.IdleTimeout);
  IdleWatchdog watchdog(ctx, body, idle, clock);
  StreamScanner scanner(*body);
  Reader reader(ctx, s, out);
  bool done_seen = false;
  SkippedRuns skipped;
  while (true) {
    // What this read decoded goes to the consumer before the next read,
    // which may wait for the vendor.
    bool reads = !scanner.LineReady();
    if (reads && !out.HandOver()) return base::Fail(ctx.Err());
    if (!scanner.Scan()) break;
    // Lines of one read arrived together: the idle limit counts from the
    // read, which costs the watchdog nothing per line.
    if (reads) watchdog.Activity();
    std::string_view payload;
    if (!DataLine(scanner.Text(), payload)) continue;
    if (payload == "[DONE]") {
      done_seen = true;
      break;
    }
    if (payload.empty()) continue;
    StreamEvent event;
    if (!FastDecodeEvent(payload, event, &skipped)) {
      // The tree decoder settles what the one-pass reading could not, and
      // words the error.
      event = StreamEvent{};
      base::Result<nlohmann::json> parsed = ParsePayloadJson(payload);
      if (!parsed) return base::Fail(scanner.DecodeError(s.Name, payload, parsed.error()));
      if (base::Result<void> decoded = DecodeEvent(*parsed, event); !decoded) {
        return base::Fail(scanner.DecodeError(s.Name, payload, decoded.error()));
      }
    }
    if (base::Result<void> handled = reader.Handle(event); !handled) return handled;
  }
  watchdog.Stop();
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (watchdog.Fired()) {
    return base::Fail(
        base::Wrapf(base::kErrUnexpectedEof,
                    "{}: stream stalled \u2014 no data for {}, connection likely dropped", s.Name,
                    base::FormatDuration(idle)));
  }
  if (scanner.Err()) return base::Fail(base::Wrapf(scanner.Err(), "{}: read stream", s.Name));
  if (!done_seen && !reader.Completed()) {
    return base::Fail(
        base::Wrapf(base::kErrUnexpectedEof, "{}: stream ended before completion", s.Name));
  }
  if (base::Result<void> finished = reader.Finish(); !finished) return finished;
  if (!out.Flush()) return base::Fail(ctx.Err());
  ReleaseFinishedBody(*body);
  return {};
}

void StreamOnce(const base::Context& ctx, const Settings& settings,
                const std::shared_ptr<http::Body>& body, ChunkSink& out, const base::Clock& clock) {
  base::Result<void> read = ReadStream(ctx, settings, body, out, clock);
  if (!read) {
    base::Error err = read.error();
    if (!base::Is(err, base::kErrCanceled) && !base::Is(err, base::kErrDeadlineExceeded) &&
        !IsStreamInterrupted(err) && IsConnReset(err)) {
      err = MakeStreamInterrupted(err, ClassifyStreamInterrupt(err));
    }
    (void)out.Add(transcript::ErrorChunk(err));
  }
}

}  // namespace quillmar::provider::openai::detail
