#include "provider/anthropic/stream_reader.h"

#include <map>

#include "base/json.h"
#include "base/json_raw.h"
#include "base/text.h"
#include "base/time_format.h"
#include "http/net_errors.h"
#include "provider/anthropic/delta_event.h"
#include "provider/chunk_batch.h"
#include "provider/failures.h"
#include "provider/idle_watchdog.h"
#include "provider/json_cursor.h"
#include "provider/payload_json.h"
#include "provider/send_with_retry.h"
#include "provider/server_search.h"
#include "provider/stream_drain.h"
#include "provider/stream_scanner.h"

namespace quillmar::provider::anthropic {

namespace {

using detail::DecodeCommonDelta;
using detail::DeltaFields;
using detail::FastDecodeDelta;
using nlohmann::json;

// ---- stream events ----

std::string Str(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The exact bytes of parent.key inside an event's text ("" when absent or
// null), so that search results are kept verbatim for replay.
std::string RawMemberText(std::string_view payload, std::string_view parent, std::string_view key) {
  std::optional<std::string_view> outer = base::RawMember(payload, parent);
  if (!outer) return {};
  std::optional<std::string_view> inner = base::RawMember(*outer, key);
  if (!inner || *inner == "null") return {};
  return std::string(*inner);
}

struct WireUsage {
  int64_t Input = 0;
  int64_t Output = 0;
  int64_t CacheCreation = 0;
  int64_t CacheRead = 0;
};

// Members of the wrong type fail the event, like any typed decoder would.
base::Result<void> CheckTypes(const json& event) {
  auto expect = [&](const json& object, const char* key, bool (json::*is)() const noexcept,
                    const char* want) -> base::Result<void> {
    auto it = object.find(key);
    if (it == object.end() || it->is_null() || ((*it).*is)()) return {};
    return base::Failf("json: cannot unmarshal {} into field {} of type {}", it->type_name(), key,
                       want);
  };
  if (!event.is_object()) {
    return base::Failf("json: cannot unmarshal {} into stream event", event.type_name());
  }
  for (const char* key : {"type"}) {
    if (base::Result<void> typed = expect(event, key, &json::is_string, "string"); !typed) {
      return typed;
    }
  }
  if (base::Result<void> typed = expect(event, "index", &json::is_number_integer, "int"); !typed) {
    return typed;
  }
  for (const char* key : {"message", "content_block", "delta", "usage", "error"}) {
    if (base::Result<void> typed = expect(event, key, &json::is_object, "object"); !typed) {
      return typed;
    }
  }
  auto strings = [&](const char* parent,
                     std::initializer_list<const char*> keys) -> base::Result<void> {
    auto it = event.find(parent);
    if (it == event.end() || !it->is_object()) return {};
    for (const char* key : keys) {
      if (base::Result<void> typed = expect(*it, key, &json::is_string, "string"); !typed) {
        return typed;
      }
    }
    return {};
  };
  if (base::Result<void> typed = strings(
          "content_block", {"thinking", "signature", "data", "type", "id", "name", "tool_use_id"});
      !typed) {
    return typed;
  }
  if (base::Result<void> typed = strings(
          "delta", {"type", "text", "thinking", "signature", "partial_json", "stop_reason"});
      !typed) {
    return typed;
  }
  if (base::Result<void> typed = strings("error", {"type", "message"}); !typed) return typed;
  auto usage_ok = [&](const json& usage) -> base::Result<void> {
    for (const char* key : {"input_tokens", "output_tokens", "cache_creation_input_tokens",
                            "cache_read_input_tokens"}) {
      if (base::Result<void> typed = expect(usage, key, &json::is_number_integer, "int"); !typed) {
        return typed;
      }
    }
    return {};
  };
  if (auto it = event.find("usage"); it != event.end() && it->is_object()) {
    if (base::Result<void> typed = usage_ok(*it); !typed) return typed;
  }
  if (auto it = event.find("message"); it != event.end() && it->is_object()) {
    if (base::Result<void> typed = expect(*it, "usage", &json::is_object, "object"); !typed) {
      return typed;
    }
    if (auto u = it->find("usage"); u != it->end() && u->is_object()) {
      if (base::Result<void> typed = usage_ok(*u); !typed) return typed;
    }
  }
  return {};
}

int64_t Int(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

const json* Member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The string member, or "" when absent or of another type: a view into the
// tree.
std::string_view StrView(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

DeltaFields DeltaFieldsOf(const json& delta) {
  return DeltaFields{.Type = StrView(delta, "type"),
                     .Text = StrView(delta, "text"),
                     .Thinking = StrView(delta, "thinking"),
                     .Signature = Str(delta, "signature"),
                     .PartialJson = Str(delta, "partial_json")};
}

// ---- the reader ----

struct SearchBlock {
  transcript::ServerSearchCall Call;
  std::string Arguments;
};

class Reader {
 public:
  Reader(const Settings& settings, const base::Context& ctx, ChunkBatch& out)
      : settings_(settings), ctx_(ctx), out_(out) {}

  // The body's lines until the stream ends.
  void Run(http::Body& body, IdleWatchdog& watchdog);
  // The stream reached its normal end (done chunk sent or offered).
  bool Finished() const { return finished_; }

 private:
  bool Send(transcript::Chunk&& chunk) { return out_.Add(std::move(chunk)); }
  // Ends the stream with one error chunk (unless the consumer is already gone).
  void Fail(base::Error err) { (void)Send(transcript::ErrorChunk(std::move(err))); }
  // Handles one event; false once the stream has ended.
  bool Handle(const json& event, std::string_view payload);
  bool UpdateThinking(const json& event, std::string_view type, int64_t index);
  bool BeginContentBlock(int64_t index, const json& block, std::string_view payload);
  // A "content_block_delta" event: thinking first, then the delta itself.
  // The texts of delta are copied into the chunks.
  bool HandleDelta(int64_t index, DeltaFields& delta, std::string_view payload);
  bool ThinkingDelta(int64_t index, DeltaFields& delta);
  bool Delta(int64_t index, DeltaFields& delta, std::string_view payload);
  void MergeUsage(const json& usage);
  // Usage (when seen) and done.
  void Finish();
  // Counts bytes about to be held; false (after failing the stream) past the bound.
  bool HoldArguments(size_t bytes);
  bool HoldThinking(size_t bytes);
  bool StartCall();

  std::shared_ptr<SearchBlock> SearchAt(int64_t index) const {
    auto it = search_by_index_.find(index);
    return it == search_by_index_.end() ? nullptr : it->second;
  }
  bool SendSearch(const transcript::ServerSearchCall& call) {
    transcript::Chunk chunk;
    chunk.Type = transcript::kChunkServerSearch;
    chunk.MutableExtra().ServerSearch = call;
    return Send(std::move(chunk));
  }
  static void SetResults(SearchBlock& block, std::string raw) {
    block.Call.Raw = std::move(raw);
    block.Call.Results = ParseServerSearchHits(block.Call.Raw);
  }

  const Settings& settings_;
  base::Context ctx_;
  ChunkBatch& out_;

  std::map<int64_t, transcript::ToolCall> tool_calls_;
  std::map<int64_t, size_t> progress_steps_;
  std::map<int64_t, transcript::ThinkingBlock> thinking_;
  std::map<int64_t, std::shared_ptr<SearchBlock>> search_by_index_;
  std::map<std::string, std::shared_ptr<SearchBlock>> search_by_id_;
  // What the open calls, searches and thinking blocks hold, against the bounds.
  size_t argument_bytes_ = 0;
  size_t thinking_bytes_ = 0;
  size_t calls_started_ = 0;
  std::string stop_reason_;
  std::string event_type_;  // room for an event type read in one pass that needed unescaping
  WireUsage usage_;
  bool usage_seen_ = false;
  bool finished_ = false;
};

void Reader::Run(http::Body& body, IdleWatchdog& watchdog) {
  StreamScanner scanner = NewStreamScanner(body);
  while (true) {
    // What this read decoded goes to the consumer before the next read,
    // which may wait for the vendor.
    bool reads = !scanner.LineReady();
    if (reads && !out_.HandOver()) return;
    if (!scanner.Scan()) break;
    // Lines of one read arrived together: the idle limit counts from the
    // read, which costs the watchdog nothing per line.
    if (reads) watchdog.Activity();
    std::string_view payload;
    if (!DataLine(scanner.Text(), payload) || payload.empty()) continue;
    int64_t index = 0;
    DeltaFields delta;
    if (DecodeCommonDelta(payload, index, delta) ||
        FastDecodeDelta(payload, index, delta, event_type_)) {
      if (!HandleDelta(index, delta, payload)) return;
      continue;
    }
    base::Result<json> event = ParsePayloadJson(payload);
    base::Result<void> typed = event ? CheckTypes(*event) : base::Fail(event.error());
    if (!typed) return Fail(scanner.DecodeError(settings_.Name, payload, typed.error()));
    if (!Handle(*event, payload)) return;
  }

  if (ctx_.Done()) return;
  const std::string& name = settings_.Name;
  base::Error read_error = scanner.Err();
  if (base::Is(read_error, http::kErrEof)) read_error = {};
  if (watchdog.Fired()) {
    return Fail(MakeStreamInterrupted(
        base::Errorf("{}: stream stalled — no data for {}, connection likely dropped", name,
                     base::FormatDuration(settings_.IdleTimeout)),
        "idle_timeout"));
  }
  if (read_error) {
    base::Error wrapped = base::Wrapf(read_error, "{}: read stream", name);
    if (IsConnReset(read_error)) {
      return Fail(MakeStreamInterrupted(wrapped, ClassifyStreamInterrupt(read_error)));
    }
    return Fail(wrapped);
  }
  if (!stop_reason_.empty()) return Finish();
  Fail(MakeStreamInterrupted(
      base::Wrapf(base::kErrUnexpectedEof, "{}: stream ended before message_stop", name),
      "premature_eof"));
}

bool Reader::Handle(const json& event, std::string_view payload) {
  std::string type = Str(event, "type");
  int64_t index = Int(event, "index");
  if (!UpdateThinking(event, type, index)) return false;

  if (type == "message_start") {
    if (const json* message = Member(event, "message")) {
      if (const json* usage = Member(*message, "usage")) MergeUsage(*usage);
    }
  } else if (type == "message_delta") {
    if (const json* delta = Member(event, "delta")) {
      std::string stop = Str(*delta, "stop_reason");
      if (!stop.empty()) stop_reason_ = std::move(stop);
    }
    if (const json* usage = Member(event, "usage")) MergeUsage(*usage);
  } else if (type == "content_block_start") {
    if (const json* block = Member(event, "content_block")) {
      return BeginContentBlock(index, *block, payload);
    }
    return BeginContentBlock(index, json::object(), payload);
  } else if (type == "content_block_delta") {
    if (const json* delta = Member(event, "delta")) {
      DeltaFields fields = DeltaFieldsOf(*delta);
      return Delta(index, fields, payload);
    }
  } else if (type == "content_block_stop") {
    auto it = tool_calls_.find(index);
    if (it != tool_calls_.end()) {
      transcript::Chunk chunk;
      chunk.Type = transcript::kChunkToolCall;
      chunk.MutableExtra().ToolCall = std::move(it->second);
      tool_calls_.erase(it);
      progress_steps_.erase(index);
      if (!Send(std::move(chunk))) return false;
    }
  } else if (type == "message_stop") {
    Finish();
    return false;
  } else if (type == "error") {
    std::string message;
    if (const json* error = Member(event, "error")) message = Str(*error, "message");
    Fail(base::Errorf("{}: {}", settings_.Name, message.empty() ? "stream error" : message));
    return false;
  }
  return true;
}

bool Reader::UpdateThinking(const json& event, std::string_view type, int64_t index) {
  transcript::Chunk chunk;
  chunk.Type = transcript::kChunkReasoning;
  if (type == "content_block_start") {
    const json* start = Member(event, "content_block");
    if (start == nullptr) return true;
    std::string block_type = Str(*start, "type");
    if (block_type != "thinking" && block_type != "redacted_thinking") return true;
    transcript::ThinkingBlock block{.Type = block_type,
                                    .Thinking = Str(*start, "thinking"),
                                    .Signature = Str(*start, "signature"),
                                    .Data = Str(*start, "data")};
    if (!HoldThinking(block.Thinking.size() + block.Signature.size() + block.Data.size())) {
      return false;
    }
    chunk.Text = block.Thinking;
    chunk.MutableExtra().Signature = block.Signature;
    chunk.MutableExtra().ReasoningState = std::string(transcript::kReasoningStateIncomplete);
    thinking_[index] = std::move(block);
    return Send(std::move(chunk));
  }
  if (type == "content_block_delta") {
    const json* delta = Member(event, "delta");
    if (delta == nullptr) return true;
    DeltaFields fields = DeltaFieldsOf(*delta);
    return ThinkingDelta(index, fields);
  }
  if (type == "content_block_stop") {
    auto open = thinking_.find(index);
    if (open == thinking_.end()) return true;
    const transcript::ThinkingBlock& done = open->second;
    thinking_bytes_ -= done.Thinking.size() + done.Signature.size() + done.Data.size();
    chunk.MutableExtra().ThinkingBlock = std::move(open->second);
    chunk.MutableExtra().ReasoningState = std::string(transcript::kReasoningStateComplete);
    thinking_.erase(open);
    return Send(std::move(chunk));
  }
  return true;
}

bool Reader::ThinkingDelta(int64_t index, DeltaFields& delta) {
  // Views compare with constants inline; a string would call memcmp.
  std::string_view type = delta.Type;
  if (type != "thinking_delta" && type != "signature_delta") return true;
  transcript::Chunk chunk;
  chunk.Type = transcript::kChunkReasoning;
  auto open = thinking_.find(index);
  if (type == "thinking_delta") {
    chunk.Text = std::string(delta.Thinking);
    if (open != thinking_.end()) {
      if (!HoldThinking(chunk.Text.size())) return false;
      open->second.Thinking += chunk.Text;
    }
    return Send(std::move(chunk));
  }
  if (type == "signature_delta") {
    if (open != thinking_.end()) {
      if (!HoldThinking(delta.Signature.size())) return false;
      open->second.Signature += delta.Signature;
      chunk.MutableExtra().Signature = open->second.Signature;
    } else {
      chunk.MutableExtra().Signature = delta.Signature;
    }
    return Send(std::move(chunk));
  }
  return true;
}

bool Reader::HandleDelta(int64_t index, DeltaFields& delta, std::string_view payload) {
  return ThinkingDelta(index, delta) && Delta(index, delta, payload);
}

bool Reader::BeginContentBlock(int64_t index, const json& block, std::string_view payload) {
  std::string type = Str(block, "type");
  if (type == "tool_use") {
    if (!StartCall()) return false;
    transcript::ToolCall call{.Id = Str(block, "id"), .Name = Str(block, "name")};
    tool_calls_[index] = call;
    progress_steps_.erase(index);
    transcript::Chunk chunk;
    chunk.Type = transcript::kChunkToolCallStart;
    chunk.MutableExtra().ToolCall = transcript::ToolCall{.Id = call.Id, .Name = call.Name};
    return Send(std::move(chunk));
  }
  if (type == "server_tool_use") {
    std::string id = Str(block, "id");
    if (Str(block, "name") != "web_search" || id.empty()) return true;
    if (!StartCall()) return false;
    auto search = std::make_shared<SearchBlock>();
    search->Call.Id = id;
    search_by_index_[index] = search;
    search_by_id_[id] = search;
    return SendSearch(transcript::ServerSearchCall{.Id = id});
  }
  if (type == "web_search_tool_result") {
    std::string id = Str(block, "tool_use_id");
    std::shared_ptr<SearchBlock> search;
    if (auto it = search_by_id_.find(id); it != search_by_id_.end()) search = it->second;
    if (!search) {
      if (!StartCall()) return false;
      search = std::make_shared<SearchBlock>();
      search->Call.Id = id;
      if (!id.empty()) search_by_id_[id] = search;
    }
    if (std::string content = RawMemberText(payload, "content_block", "content");
        !content.empty()) {
      SetResults(*search, std::move(content));
    }
    search_by_index_[index] = search;
    return SendSearch(search->Call);
  }
  return true;
}

bool Reader::Delta(int64_t index, DeltaFields& delta, std::string_view payload) {
  std::string_view type = delta.Type;  // compares with constants inline
  if (type == "text_delta") {
    if (delta.Text.empty()) return true;
    transcript::Chunk chunk;  // a text chunk
    chunk.Text = std::string(delta.Text);
    return Send(std::move(chunk));
  }
  if (type == "input_json_delta") {
    const std::string& fragment = delta.PartialJson;
    if (auto it = tool_calls_.find(index); it != tool_calls_.end()) {
      if (!HoldArguments(fragment.size())) return false;
      transcript::ToolCall& call = it->second;
      call.Arguments += fragment;
      size_t steps = call.Arguments.size() / kArgsProgressStep;
      if (steps > progress_steps_[index]) {
        progress_steps_[index] = steps;
        transcript::Chunk chunk;
        chunk.Type = transcript::kChunkToolCallArgsDelta;
        chunk.MutableExtra().ToolCall = transcript::ToolCall{.Id = call.Id, .Name = call.Name};
        chunk.MutableExtra().ArgChars = static_cast<int64_t>(call.Arguments.size());
        if (!Send(std::move(chunk))) return false;
      }
    }
    std::shared_ptr<SearchBlock> search = SearchAt(index);
    if (search && !fragment.empty()) {
      if (!HoldArguments(fragment.size())) return false;
      search->Arguments += fragment;
      std::string query = ParseServerSearchQuery(search->Arguments);
      if (!query.empty()) {
        search->Call.Query = query;
        return SendSearch(transcript::ServerSearchCall{.Id = search->Call.Id, .Query = query});
      }
    }
    return true;
  }
  if (type == "web_search_tool_result_delta") {
    std::shared_ptr<SearchBlock> search = SearchAt(index);
    std::string results = RawMemberText(payload, "delta", "results");
    if (!search || results.empty()) return true;
    SetResults(*search, std::move(results));
    return SendSearch(search->Call);
  }
  return true;
}

bool Reader::HoldArguments(size_t bytes) {
  size_t limit = settings_.MaxHeldBytes > 0 ? settings_.MaxHeldBytes : kMaxToolArgumentBytes;
  argument_bytes_ += bytes;
  if (argument_bytes_ <= limit) return true;
  Fail(base::Errorf("{}: tool call arguments exceed {} bytes", settings_.Name, limit));
  return false;
}

bool Reader::HoldThinking(size_t bytes) {
  size_t limit = settings_.MaxHeldBytes > 0 ? settings_.MaxHeldBytes : kMaxThinkingBytes;
  thinking_bytes_ += bytes;
  if (thinking_bytes_ <= limit) return true;
  Fail(base::Errorf("{}: thinking block exceeds {} bytes", settings_.Name, limit));
  return false;
}

bool Reader::StartCall() {
  if (++calls_started_ <= kMaxToolCalls) return true;
  Fail(base::Errorf("{}: more than {} tool calls in one answer", settings_.Name, kMaxToolCalls));
  return false;
}

void Reader::MergeUsage(const json& usage) {
  usage_seen_ = true;
  usage_.Input = std::max(usage_.Input, Int(usage, "input_tokens"));
  usage_.Output = std::max(usage_.Output, Int(usage, "output_tokens"));
  usage_.CacheCreation = std::max(usage_.CacheCreation, Int(usage, "cache_creation_input_tokens"));
  usage_.CacheRead = std::max(usage_.CacheRead, Int(usage, "cache_read_input_tokens"));
}

std::string MapStopReason(const std::string& reason) {
  if (reason == "end_turn" || reason == "stop_sequence") return "stop";
  if (reason == "tool_use") return "tool_calls";
  if (reason == "max_tokens") return "length";
  return reason;
}

void Reader::Finish() {
  finished_ = true;
  if (!thinking_.empty()) {
    transcript::Chunk chunk;
    chunk.Type = transcript::kChunkReasoning;
    chunk.MutableExtra().ReasoningState = std::string(transcript::kReasoningStateIncomplete);
    (void)Send(std::move(chunk));
  }
  if (usage_seen_) {
    transcript::Usage usage;
    usage.PromptTokens = usage_.Input + usage_.CacheCreation + usage_.CacheRead;
    usage.CompletionTokens = usage_.Output;
    usage.TotalTokens = usage.PromptTokens + usage.CompletionTokens;
    usage.CacheHitTokens = usage_.CacheRead;
    usage.CacheMissTokens = usage_.Input + usage_.CacheCreation;
    usage.CacheWriteTokens = usage_.CacheCreation;
    if (settings_.NativeAnthropic && usage_.CacheCreation > 0) {
      usage.CacheWriteBilledTokens = static_cast<double>(usage_.CacheCreation) * 1.25;
    }
    usage.FinishReason = MapStopReason(stop_reason_);
    ApplyRequestAttemptCount(ctx_, &usage);
    if (!Send(UsageChunk(std::move(usage)))) return;
  }
  (void)Send(transcript::DoneChunk());
}

}  // namespace

void ReadStream(const Settings& settings, const base::Context& ctx, http::Response response,
                base::Channel<transcript::Chunk> out, const base::Clock& clock) {
  std::shared_ptr<http::Body> body = response.Body;
  base::Duration idle = IdleLimit(settings.IdleTimeout);
  // The watchdog ends a stream that stops sending: it closes the body, which
  // fails the reader's pending read.
  IdleWatchdog watchdog(ctx, body, idle, clock);

  Settings copy = settings;
  copy.IdleTimeout = idle;
  ChunkBatch batch(ctx, out);
  Reader reader(copy, ctx, batch);
  reader.Run(*body, watchdog);
  (void)batch.Flush();

  watchdog.Stop();
  // A finished reply is left to end within a short grace first, so that its
  // connection stays pooled for the next request once the channel closes.
  if (reader.Finished() && !ctx.Done()) ReleaseFinishedBody(*body);
  out.Close();
  body->Close();
}

}  // namespace quillmar::provider::anthropic
