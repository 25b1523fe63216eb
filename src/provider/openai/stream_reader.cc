#include "provider/openai/stream_reader.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/time_format.h"
#include "provider/failures.h"
#include "provider/openai/think_splitter.h"
#include "provider/payload_json.h"
#include "provider/send_with_retry.h"
#include "provider/stream_scanner.h"

namespace quillmar::provider::openai::detail {

namespace {

using nlohmann::json;

// ---- watchdog ------------------------------------------------------------

// Closes the reply body once no line has arrived for the idle limit. The
// reader stamps each line; the timer, when it fires, re-arms itself for the
// rest of the limit counted from the last stamp, so a busy stream costs one
// atomic store per line and no wake-ups.
class Watchdog {
 public:
  Watchdog(std::shared_ptr<http::Body> body, base::Duration idle, const base::Clock& clock)
      : state_(std::make_shared<State>(std::move(body), idle, clock)) {
    state_->Touch();
    State::Arm(state_, idle);
  }
  ~Watchdog() { Stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Activity() { state_->Touch(); }
  void Stop() {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    if (state_->timer) state_->timer->Stop();
  }
  bool Stalled() const { return state_->stalled.load(); }

 private:
  struct State {
    State(std::shared_ptr<http::Body> b, base::Duration i, const base::Clock& c)
        : body(std::move(b)), idle(i), clock(c) {}
    void Touch() {
      last.store(clock.Monotonic().time_since_epoch().count(), std::memory_order_relaxed);
    }
    static void Arm(const std::shared_ptr<State>& self, base::Duration delay) {
      std::lock_guard lock(self->mutex);
      if (self->stopped) return;
      self->timer = self->clock.AfterFunc(delay, [weak = std::weak_ptr<State>(self)] {
        if (auto state = weak.lock()) Fire(state);
      });
    }
    static void Fire(const std::shared_ptr<State>& self) {
      base::MonoTime now = self->clock.Monotonic();
      base::MonoTime stamp{base::MonoTime::duration(self->last.load(std::memory_order_relaxed))};
      base::Duration quiet = now - stamp;
      if (quiet < self->idle) return Arm(self, self->idle - quiet);
      {
        std::lock_guard lock(self->mutex);
        if (self->stopped) return;
        self->stalled.store(true);
      }
      self->body->Close();
    }

    std::shared_ptr<http::Body> body;
    base::Duration idle;
    const base::Clock& clock;
    std::atomic<int64_t> last{0};  // monotonic time of the last line
    std::atomic<bool> stalled{false};
    std::mutex mutex;  // guards timer and stopped
    std::unique_ptr<base::ClockTimer> timer;
    bool stopped = false;
  };
  std::shared_ptr<State> state_;
};

// ---- event decoding --------------------------------------------------------

struct DeltaToolCall {
  int64_t index = 0;
  std::string id;
  std::string name;
  std::string arguments;
  std::string signature;  // Gemini thought signature, either spelling
};

struct StreamEvent {
  bool hasChoice = false;
  std::string finishReason;
  std::optional<std::string> reasoningContent;  // present and not null
  std::string reasoning;
  std::string content;
  std::vector<DeltaToolCall> toolCalls;
  std::optional<WireUsage> usage;
  std::optional<std::string> errorMessage;
};

const char* TypeName(const json& v) { return v.type_name(); }

base::Failure Mismatch(std::string_view field, const json& v, std::string_view want) {
  return base::Failf("json: cannot unmarshal {} into field {} of type {}", TypeName(v), field,
                     want);
}

// The member, or nullptr when absent or null.
const json* Member(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

base::Result<void> GetString(const json& object, std::string_view key, std::string& out) {
  const json* v = Member(object, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return Mismatch(key, *v, "string");
  out = v->get_ref<const std::string&>();
  return {};
}

base::Result<void> GetInt(const json& object, std::string_view key, int64_t& out) {
  const json* v = Member(object, key);
  if (v == nullptr) return {};
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_unsigned()) {
    out = static_cast<int64_t>(std::min<uint64_t>(v->get<uint64_t>(), INT64_MAX));
    return {};
  }
  return Mismatch(key, *v, "int");
}

base::Result<void> GetObject(const json& object, std::string_view key, const json*& out) {
  out = Member(object, key);
  if (out != nullptr && !out->is_object()) return Mismatch(key, *out, "object");
  return {};
}

base::Result<void> DecodeUsage(const json& v, WireUsage& u) {
  if (!v.is_object()) return Mismatch("usage", v, "object");
  const std::pair<std::string_view, int64_t*> fields[] = {
      {"prompt_tokens", &u.promptTokens},
      {"completion_tokens", &u.completionTokens},
      {"total_tokens", &u.totalTokens},
      {"input_tokens", &u.inputTokens},
      {"output_tokens", &u.outputTokens},
      {"prompt_cache_hit_tokens", &u.promptCacheHitTokens},
      {"prompt_cache_miss_tokens", &u.promptCacheMissTokens},
      {"cache_creation_input_tokens", &u.cacheCreationInputTokens},
      {"cache_read_input_tokens", &u.cacheReadInputTokens},
  };
  for (const auto& [key, out] : fields) {
    if (base::Result<void> field = GetInt(v, key, *out); !field) return field;
  }
  const json* details = nullptr;
  if (base::Result<void> field = GetObject(v, "prompt_tokens_details", details); !field)
    return field;
  if (details != nullptr) {
    if (base::Result<void> field = GetInt(*details, "cached_tokens", u.cachedTokens); !field)
      return field;
  }
  if (base::Result<void> field = GetObject(v, "completion_tokens_details", details); !field)
    return field;
  if (details != nullptr) {
    if (base::Result<void> field = GetInt(*details, "reasoning_tokens", u.reasoningTokens); !field)
      return field;
  }
  return {};
}

base::Result<void> DecodeToolCall(const json& v, DeltaToolCall& call) {
  if (!v.is_object()) return Mismatch("tool_calls", v, "object");
  if (base::Result<void> field = GetInt(v, "index", call.index); !field) return field;
  if (base::Result<void> field = GetString(v, "id", call.id); !field) return field;
  const json* function = nullptr;
  if (base::Result<void> field = GetObject(v, "function", function); !field) return field;
  std::string function_signature;
  if (function != nullptr) {
    if (base::Result<void> field = GetString(*function, "name", call.name); !field) return field;
    if (base::Result<void> field = GetString(*function, "arguments", call.arguments); !field)
      return field;
    if (base::Result<void> field = GetString(*function, "thought_signature", function_signature);
        !field)
      return field;
  }
  const json* extra = nullptr;
  if (base::Result<void> field = GetObject(v, "extra_content", extra); !field) return field;
  if (extra != nullptr) {
    const json* google = nullptr;
    if (base::Result<void> field = GetObject(*extra, "google", google); !field) return field;
    if (google != nullptr) {
      if (base::Result<void> field = GetString(*google, "thought_signature", call.signature);
          !field)
        return field;
    }
  }
  if (call.signature.empty()) call.signature = std::move(function_signature);
  return {};
}

base::Result<void> DecodeEvent(const json& v, StreamEvent& event) {
  if (!v.is_object()) return Mismatch("event", v, "object");
  if (const json* choices = Member(v, "choices")) {
    if (!choices->is_array()) return Mismatch("choices", *choices, "array");
    if (!choices->empty()) {
      const json& choice = (*choices)[0];
      if (!choice.is_object()) return Mismatch("choices", choice, "object");
      event.hasChoice = true;
      if (base::Result<void> field = GetString(choice, "finish_reason", event.finishReason); !field)
        return field;
      const json* delta = nullptr;
      if (base::Result<void> field = GetObject(choice, "delta", delta); !field) return field;
      if (delta != nullptr) {
        if (base::Result<void> field = GetString(*delta, "content", event.content); !field)
          return field;
        if (base::Result<void> field = GetString(*delta, "reasoning", event.reasoning); !field)
          return field;
        if (const json* rc = Member(*delta, "reasoning_content")) {
          if (!rc->is_string()) return Mismatch("reasoning_content", *rc, "string");
          event.reasoningContent = rc->get<std::string>();
        }
        if (const json* calls = Member(*delta, "tool_calls")) {
          if (!calls->is_array()) return Mismatch("tool_calls", *calls, "array");
          for (const json& entry : *calls) {
            DeltaToolCall call;
            if (base::Result<void> decoded = DecodeToolCall(entry, call); !decoded) return decoded;
            event.toolCalls.push_back(std::move(call));
          }
        }
      }
    }
  }
  if (const json* usage = Member(v, "usage")) {
    WireUsage wire;
    if (base::Result<void> decoded = DecodeUsage(*usage, wire); !decoded) return decoded;
    event.usage = wire;
  }
  if (const json* error = Member(v, "error")) {
    if (!error->is_object()) return Mismatch("error", *error, "object");
    std::string message;
    if (base::Result<void> field = GetString(*error, "message", message); !field) return field;
    event.errorMessage = std::move(message);
  }
  return {};
}

// ---- reader ----------------------------------------------------------------

struct ToolCallState {
  transcript::ToolCall call;
  bool announced = false;
  int64_t lastBucket = 0;
};

class Reader {
 public:
  Reader(const base::Context& ctx, const Settings& settings,
         const base::Channel<transcript::Chunk>& out)
      : ctx_(ctx), s_(settings), out_(out) {}

  // Handles one decoded event; a failure ends the stream.
  base::Result<void> Handle(StreamEvent& event) {
    if (event.errorMessage) return base::Failf("{}: {}", s_.name, *event.errorMessage);
    if (!event.finishReason.empty()) finishReason_ = event.finishReason;
    if (event.usage) {
      transcript::Usage usage = NormaliseUsage(*event.usage);
      usage.FinishReason = finishReason_;
      ApplyRequestAttemptCount(ctx_, &usage);
      if (!Send(UsageChunk(std::move(usage)))) return Ended();
    }
    if (!event.hasChoice) return {};
    if (!EmitReasoning(event)) return Ended();
    if (!event.content.empty()) {
      ThinkSplitter::Parts parts = splitter_.Push(event.content);
      if (!parts.reasoning.empty() && !Send(ReasoningChunk(std::move(parts.reasoning)))) {
        return Ended();
      }
      if (!parts.text.empty() && !Send(transcript::TextChunk(std::move(parts.text))))
        return Ended();
    }
    for (DeltaToolCall& delta : event.toolCalls) {
      if (base::Result<void> handled = HandleToolCall(delta); !handled) return handled;
    }
    return {};
  }

  bool Completed() const { return !finishReason_.empty(); }

  // Held-back text, the assembled tool calls, then ChunkDone.
  base::Result<void> Finish() {
    ThinkSplitter::Parts held = splitter_.Flush();
    if (!held.reasoning.empty()) {
      if (!Send(ReasoningChunk(std::move(held.reasoning)))) return Ended();
    } else if (!held.text.empty()) {
      if (!Send(transcript::TextChunk(std::move(held.text)))) return Ended();
    }
    for (auto& [index, state] : calls_) {
      if (state.call.ID.empty()) state.call.ID = fmt::format("call_{}", index);
      transcript::Chunk chunk;
      chunk.Type = transcript::ChunkToolCall;
      chunk.ToolCall = std::move(state.call);
      if (!Send(std::move(chunk))) return Ended();
    }
    if (!Send(transcript::DoneChunk())) return Ended();
    return {};
  }

 private:
  bool Send(transcript::Chunk chunk) { return SendChunk(ctx_, out_, std::move(chunk)); }
  // Why a send failed: only the end of ctx stops one (out is closed after
  // the reader is done).
  base::Failure Ended() const { return base::Fail(ctx_.Err()); }

  static transcript::Chunk ReasoningChunk(std::string text) {
    transcript::Chunk chunk;
    chunk.Type = transcript::ChunkReasoning;
    chunk.Text = std::move(text);
    return chunk;
  }

  bool EmitReasoning(StreamEvent& event) {
    std::string text = event.reasoningContent && !event.reasoningContent->empty()
                           ? std::move(*event.reasoningContent)
                           : std::move(event.reasoning);
    if (!text.empty()) return Send(ReasoningChunk(std::move(text)));
    if (!event.reasoningContent) return true;
    // The vendor sent the reasoning field empty: the turn loop needs to know.
    transcript::Chunk chunk = ReasoningChunk({});
    chunk.ReasoningState = std::string(transcript::ReasoningStateEmpty);
    return Send(std::move(chunk));
  }

  base::Result<void> HandleToolCall(DeltaToolCall& delta) {
    auto it = calls_.find(delta.index);
    if (it == calls_.end()) {
      if (calls_.size() >= kMaxToolCalls) {
        return base::Failf("{}: stream holds more than {} tool calls", s_.name, kMaxToolCalls);
      }
      it = calls_.emplace(delta.index, ToolCallState{}).first;
    }
    ToolCallState& state = it->second;
    if (!delta.id.empty()) state.call.ID = std::move(delta.id);
    if (!delta.name.empty()) state.call.Name = std::move(delta.name);
    if (!delta.arguments.empty()) {
      argumentBytes_ += delta.arguments.size();
      if (argumentBytes_ > kMaxToolArgumentBytes) {
        return base::Failf("{}: tool call arguments exceed {} bytes", s_.name,
                           kMaxToolArgumentBytes);
      }
      state.call.Arguments += delta.arguments;
    }
    if (!delta.signature.empty()) state.call.ThoughtSignature = std::move(delta.signature);
    if (!state.call.Name.empty() && !state.announced) {
      state.announced = true;
      if (!Send(CallChunk(transcript::ChunkToolCallStart, state.call))) return Ended();
    }
    if (state.announced) {
      int64_t length = static_cast<int64_t>(state.call.Arguments.size());
      int64_t bucket = length / 2048;
      if (bucket > state.lastBucket) {
        state.lastBucket = bucket;
        transcript::Chunk chunk = CallChunk(transcript::ChunkToolCallArgsDelta, state.call);
        chunk.ArgChars = length;
        if (!Send(std::move(chunk))) return Ended();
      }
    }
    return {};
  }

  static transcript::Chunk CallChunk(transcript::ChunkType type, const transcript::ToolCall& call) {
    transcript::Chunk chunk;
    chunk.Type = type;
    transcript::ToolCall brief;
    brief.ID = call.ID;
    brief.Name = call.Name;
    chunk.ToolCall = std::move(brief);
    return chunk;
  }

  const base::Context& ctx_;
  const Settings& s_;
  const base::Channel<transcript::Chunk>& out_;
  std::string finishReason_;
  ThinkSplitter splitter_;
  std::map<int64_t, ToolCallState> calls_;  // by stream index, in ascending order
  size_t argumentBytes_ = 0;
};

}  // namespace

transcript::Usage NormaliseUsage(const WireUsage& w) {
  transcript::Usage u;
  int64_t prompt = w.promptTokens;
  bool derived = false;
  if (prompt == 0 &&
      (w.inputTokens != 0 || w.cacheCreationInputTokens != 0 || w.cacheReadInputTokens != 0)) {
    prompt = w.inputTokens + w.cacheCreationInputTokens + w.cacheReadInputTokens;
    derived = true;
  }
  int64_t completion = w.completionTokens != 0 ? w.completionTokens : w.outputTokens;
  int64_t total = w.totalTokens;
  if (total == 0 && (prompt != 0 || completion != 0)) total = prompt + completion;
  int64_t hits = w.promptCacheHitTokens != 0 ? w.promptCacheHitTokens
                 : w.cachedTokens != 0       ? w.cachedTokens
                                             : w.cacheReadInputTokens;
  int64_t misses = 0;
  if (w.promptCacheMissTokens != 0) {
    misses = w.promptCacheMissTokens;
  } else if (derived) {
    misses = w.inputTokens + w.cacheCreationInputTokens;
  } else if (hits > 0 && hits < prompt) {
    misses = prompt - hits;
  }
  u.PromptTokens = prompt;
  u.CompletionTokens = completion;
  u.TotalTokens = total;
  u.CacheHitTokens = hits;
  u.CacheMissTokens = misses;
  u.ReasoningTokens = w.reasoningTokens;
  return u;
}

bool SendChunk(const base::Context& ctx, const base::Channel<transcript::Chunk>& out,
               transcript::Chunk chunk) {
  return out.Send(ctx, std::move(chunk)).has_value();
}

base::Result<void> ReadStream(const base::Context& ctx, const Settings& s,
                              const std::shared_ptr<http::Body>& body,
                              const base::Channel<transcript::Chunk>& out,
                              const base::Clock& clock) {
  struct CloseOnExit {
    http::Body& body;
    ~CloseOnExit() { body.Close(); }
  } close_body{*body};
  base::Duration idle =
      s.idleTimeout > base::Duration::zero() ? s.idleTimeout : std::chrono::seconds(300);
  Watchdog watchdog(body, idle, clock);
  StreamScanner scanner(*body);
  Reader reader(ctx, s, out);
  bool done_seen = false;
  while (scanner.Scan()) {
    watchdog.Activity();
    std::string_view line = base::TrimSpace(scanner.Text());
    if (line.empty() || !line.starts_with("data:")) continue;
    std::string_view payload = base::TrimSpace(line.substr(5));
    if (payload == "[DONE]") {
      done_seen = true;
      break;
    }
    if (payload.empty()) continue;
    base::Result<nlohmann::json> parsed = ParsePayloadJson(payload);
    if (!parsed) return base::Fail(scanner.DecodeError(s.name, payload, parsed.error()));
    StreamEvent event;
    if (base::Result<void> decoded = DecodeEvent(*parsed, event); !decoded) {
      return base::Fail(scanner.DecodeError(s.name, payload, decoded.error()));
    }
    if (base::Result<void> handled = reader.Handle(event); !handled) return handled;
  }
  watchdog.Stop();
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (watchdog.Stalled()) {
    return base::Fail(
        base::Wrapf(base::kErrUnexpectedEof,
                    "{}: stream stalled \u2014 no data for {}, connection likely dropped", s.name,
                    base::FormatDuration(idle)));
  }
  if (scanner.Err()) return base::Fail(base::Wrapf(scanner.Err(), "{}: read stream", s.name));
  if (!done_seen && !reader.Completed()) {
    return base::Fail(
        base::Wrapf(base::kErrUnexpectedEof, "{}: stream ended before completion", s.name));
  }
  return reader.Finish();
}

void StreamOnce(const base::Context& ctx, const Settings& settings,
                const std::shared_ptr<http::Body>& body,
                const base::Channel<transcript::Chunk>& out, const base::Clock& clock) {
  base::Result<void> read = ReadStream(ctx, settings, body, out, clock);
  if (!read) {
    base::Error err = read.error();
    if (!base::Is(err, base::kErrCanceled) && !base::Is(err, base::kErrDeadlineExceeded) &&
        !IsStreamInterrupted(err) && IsConnReset(err)) {
      err = MakeStreamInterrupted(err, ClassifyStreamInterrupt(err));
    }
    SendChunk(ctx, out, transcript::ErrorChunk(err));
  }
  out.Close();
}

}  // namespace quillmar::provider::openai::detail
