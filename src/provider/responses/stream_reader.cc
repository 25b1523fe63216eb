#include "provider/responses/stream_reader.h"

#include <atomic>
#include <map>
#include <set>

#include "base/json.h"
#include "base/json_object_reader.h"
#include "base/json_raw.h"
#include "base/log.h"
#include "base/task.h"
#include "base/text.h"
#include "base/time_format.h"
#include "base/timer.h"
#include "provider/failures.h"
#include "provider/reasoning_replay.h"
#include "provider/responses/client.h"
#include "provider/responses/request_body.h"
#include "provider/send_with_retry.h"
#include "provider/server_search.h"
#include "provider/stream_scanner.h"

namespace quillmar::provider::responses {
namespace {

using nlohmann::json;

// ---- idle watchdog ---------------------------------------------------------

// Closes the body when no line arrived for the idle limit or ctx ended.
class Watchdog {
 public:
  Watchdog(const base::Context& ctx, std::shared_ptr<http::Body> body, base::Duration idle,
           const base::Clock& clock)
      : task_(base::Task::Start(
            [this, ctx, body = std::move(body), idle, &clock] { Run(ctx, *body, idle, clock); })) {}
  ~Watchdog() { Stop(); }

  // After a line: restarts the timer (a signal already pending is enough).
  void Activity() { (void)activity_.TrySend(true); }
  void Stop() {
    stop_.Close();
    if (task_.Joinable()) task_.Join();
  }
  bool TimedOut() const { return timed_out_.load(); }

 private:
  void Run(const base::Context& ctx, http::Body& body, base::Duration idle,
           const base::Clock& clock) {
    base::Timer timer(clock, idle);
    for (;;) {
      std::optional<base::WallTime> fired;
      std::optional<bool> activity;
      std::optional<bool> stop;
      size_t chosen =
          base::Select({base::OnRecv(timer.C(), fired), base::OnRecv(activity_, activity),
                        base::OnRecv(stop_, stop), base::OnDone(ctx)});
      switch (chosen) {
        case 0:
          timed_out_ = true;
          body.Close();
          return;
        case 1:
          timer.Reset(idle);
          continue;
        case 2:
          return;
        default:
          body.Close();
          return;
      }
    }
  }

  base::Channel<bool> activity_{1};
  base::Channel<bool> stop_{0};
  std::atomic<bool> timed_out_{false};
  base::Task task_;  // last: started once the channels exist
};

// ---- wire records ----------------------------------------------------------

struct WireItem {
  std::string id, type, call_id, name, arguments, status;
  std::string raw;  // the item's JSON, byte for byte
};

struct WireResponse {
  std::vector<WireItem> output;
  std::string id;
  const json* usage = nullptr;
  const json* error = nullptr;
  const json* incomplete_details = nullptr;
};

struct WireEvent {
  std::string type, delta, text, arguments, item_id;
  int64_t content_index = 0;
  std::optional<WireItem> item;
  std::optional<WireResponse> response;
};

// Reads a string member: absent or null leaves out empty; false for another type.
bool ReadString(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool DecodeItem(const json& value, std::string_view raw, WireItem& item) {
  if (!value.is_object()) return false;
  item.raw.assign(raw);
  return ReadString(value, "id", item.id) && ReadString(value, "type", item.type) &&
         ReadString(value, "call_id", item.call_id) && ReadString(value, "name", item.name) &&
         ReadString(value, "arguments", item.arguments) && ReadString(value, "status", item.status);
}

// A member that must be an object when present; false for another type.
bool ObjectMember(const json& object, const char* key, const json*& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  out = &*it;
  return true;
}

bool DecodeResponse(const json& value, std::string_view raw, WireResponse& response) {
  if (!value.is_object()) return false;
  if (!ReadString(value, "id", response.id) || !ObjectMember(value, "usage", response.usage) ||
      !ObjectMember(value, "error", response.error) ||
      !ObjectMember(value, "incomplete_details", response.incomplete_details)) {
    return false;
  }
  auto output = value.find("output");
  if (output == value.end() || output->is_null()) return true;
  if (!output->is_array()) return false;
  std::optional<std::string_view> output_raw = base::RawMember(raw, "output");
  std::vector<std::string_view> raws =
      output_raw ? base::RawElements(*output_raw) : std::vector<std::string_view>{};
  if (raws.size() != output->size()) return false;
  for (size_t i = 0; i < output->size(); ++i) {
    WireItem item;
    if (!DecodeItem((*output)[i], raws[i], item)) return false;
    response.output.push_back(std::move(item));
  }
  return true;
}

// The event of a data payload; nullopt when it does not decode. value must
// outlive the event (usage and error point into it).
std::optional<WireEvent> DecodeEvent(const json& value, std::string_view raw) {
  if (!value.is_object()) return std::nullopt;
  WireEvent event;
  if (!ReadString(value, "type", event.type) || !ReadString(value, "delta", event.delta) ||
      !ReadString(value, "text", event.text) || !ReadString(value, "arguments", event.arguments) ||
      !ReadString(value, "item_id", event.item_id)) {
    return std::nullopt;
  }
  if (auto it = value.find("content_index"); it != value.end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::nullopt;
    event.content_index = it->get<int64_t>();
  }
  if (auto it = value.find("item"); it != value.end() && !it->is_null()) {
    std::optional<std::string_view> item_raw = base::RawMember(raw, "item");
    WireItem item;
    if (!item_raw || !DecodeItem(*it, *item_raw, item)) return std::nullopt;
    event.item = std::move(item);
  }
  if (auto it = value.find("response"); it != value.end() && !it->is_null()) {
    std::optional<std::string_view> response_raw = base::RawMember(raw, "response");
    WireResponse response;
    if (!response_raw || !DecodeResponse(*it, *response_raw, response)) return std::nullopt;
    event.response = std::move(response);
  }
  return event;
}

int64_t IntMember(const json* object, const char* key) {
  if (object == nullptr) return 0;
  auto it = object->find(key);
  if (it == object->end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

const json* ObjectIn(const json* object, const char* key) {
  if (object == nullptr) return nullptr;
  auto it = object->find(key);
  return it != object->end() && it->is_object() ? &*it : nullptr;
}

std::string StringIn(const json* object, const char* key) {
  if (object == nullptr) return "";
  auto it = object->find(key);
  if (it == object->end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return "";
}

transcript::Usage UsageFromResponse(const WireResponse& response) {
  transcript::Usage usage;
  const json* u = response.usage;
  if (u == nullptr) return usage;
  usage.PromptTokens = IntMember(u, "input_tokens");
  usage.CompletionTokens = IntMember(u, "output_tokens");
  usage.TotalTokens = IntMember(u, "total_tokens");
  if (usage.TotalTokens == 0) usage.TotalTokens = usage.PromptTokens + usage.CompletionTokens;
  usage.CacheHitTokens = IntMember(ObjectIn(u, "input_tokens_details"), "cached_tokens");
  usage.CacheMissTokens = std::max<int64_t>(0, usage.PromptTokens - usage.CacheHitTokens);
  usage.ReasoningTokens = IntMember(ObjectIn(u, "output_tokens_details"), "reasoning_tokens");
  return usage;
}

// What one entry of a map or set costs beyond its key, for the bound on
// what a stream holds.
constexpr size_t kEntryOverheadBytes = 64;

struct StreamedCall {
  std::string id;
  std::string name;
  std::string arguments;
  int64_t argChars = 0;
  bool completed = false;
};

}  // namespace

// One stream's reader state; see ReadStream.
class StreamReader {
 public:
  StreamReader(Client& client, const base::Context& ctx, std::shared_ptr<http::Body> body,
               base::Channel<transcript::Chunk> out, std::vector<transcript::Message> messages)
      : client_(client),
        ctx_(ctx),
        body_(std::move(body)),
        out_(std::move(out)),
        messages_(std::move(messages)) {}

  void Run() {
    Watchdog watchdog(ctx_, body_, client_.idleTimeout_, *client_.clock_);
    StreamScanner lines(*body_, StreamScanner::kInitialBuffer, kMaxStreamLineBytes);
    while (!terminal_ && !stopped_ && lines.Scan()) {
      watchdog.Activity();
      HandleLine(lines.Text());
    }
    watchdog.Stop();
    base::Error read_error;
    if (lines.Err()) read_error = base::Wrap(lines.Err(), "responses: read stream");
    if (!stopped_) Finish(read_error, watchdog.TimedOut());
    if (malformed_ > 0) {
      base::LogWarn("responses: ignored malformed stream events",
                    {base::LogAttr("provider", client_.name_),
                     base::LogAttr("count", static_cast<int64_t>(malformed_))});
    }
    body_->Close();
    out_.Close();
  }

 private:
  // Delivers a chunk; false (and the reader stops) once ctx has ended.
  bool Send(transcript::Chunk chunk) {
    if (stopped_) return false;
    if (!out_.Send(ctx_, std::move(chunk))) stopped_ = true;
    return !stopped_;
  }

  // Counts bytes the stream makes us hold; past the bound the stream fails.
  bool Hold(size_t bytes) {
    held_ += bytes;
    if (held_ <= client_.streamStateLimit_) return true;
    Send(transcript::ErrorChunk(base::Errorf("responses: stream holds more than {} bytes of output",
                                             client_.streamStateLimit_)));
    stopped_ = true;
    return false;
  }

  void HandleLine(std::string_view line) {
    if (!line.starts_with("data:")) return;
    std::string_view payload = base::TrimSpace(line.substr(5));
    if (payload == "[DONE]") {
      terminal_ = true;
      return;
    }
    base::Result<json> value = base::ParseJson(payload);
    std::optional<WireEvent> event =
        value ? DecodeEvent(*value, payload) : std::optional<WireEvent>();
    if (!event) {
      ++malformed_;
      return;
    }
    Capture(*event);
    if (!stopped_) Dispatch(*event);
  }

  void CaptureItem(const WireItem& item) {
    if (!IsReplayableResponsesReasoning(item.raw)) return;
    if (!Hold(item.raw.size())) return;
    snapshots_ = UpsertResponsesItem(std::move(snapshots_), item.raw);
  }

  void Capture(const WireEvent& event) {
    if (event.type == "response.output_item.done" && event.item) CaptureItem(*event.item);
    if (event.type == "response.completed" && event.response) {
      for (const WireItem& item : event.response->output) CaptureItem(item);
    }
  }

  static std::string PartKey(const WireEvent& event) {
    return event.item_id + ":" + std::to_string(event.content_index);
  }

  // The call of an item id, created when new; nullptr once the stream
  // holds too much (every new call counts, so a stream of empty calls is
  // bounded too).
  StreamedCall* CallOf(const std::string& item_id) {
    auto it = calls_.find(item_id);
    if (it != calls_.end()) return &it->second;
    if (!Hold(item_id.size() * 2 + kEntryOverheadBytes)) return nullptr;
    it = calls_.emplace(item_id, StreamedCall{.id = item_id}).first;
    order_.push_back(item_id);
    return &it->second;
  }

  // Adds a key to a set the stream grows; false once it holds too much.
  bool Remember(std::set<std::string>& set, std::string key) {
    if (set.contains(key)) return true;
    if (!Hold(key.size() + kEntryOverheadBytes)) return false;
    set.insert(std::move(key));
    return true;
  }

  static transcript::Chunk CallChunk(transcript::ChunkType type, const StreamedCall& call,
                                     bool with_arguments) {
    transcript::Chunk chunk;
    chunk.Type = type;
    transcript::ToolCall tool_call{.ID = call.id, .Name = call.name};
    if (with_arguments) tool_call.Arguments = call.arguments;
    chunk.ToolCall = std::move(tool_call);
    return chunk;
  }

  void CompleteCall(StreamedCall& call) {
    if (call.completed) return;
    call.completed = true;
    Send(CallChunk(transcript::ChunkToolCall, call, true));
  }

  void Text(std::string_view text) {
    if (!Hold(text.size())) return;
    text_ += text;
    Send(transcript::TextChunk(std::string(text)));
  }

  void Reasoning(std::string_view text) {
    if (!Hold(text.size())) return;
    reasoning_ += text;
    transcript::Chunk chunk;
    chunk.Type = transcript::ChunkReasoning;
    chunk.Text = std::string(text);
    Send(std::move(chunk));
  }

  void Dispatch(const WireEvent& event) {
    const std::string& type = event.type;
    if (type == "response.output_text.delta") {
      if (Remember(text_parts_, PartKey(event))) Text(event.delta);
    } else if (type == "response.output_text.done") {
      if (!event.text.empty() && !text_parts_.contains(PartKey(event))) Text(event.text);
    } else if (type == "response.reasoning_text.delta" ||
               type == "response.reasoning_summary_text.delta") {
      if (Remember(reasoning_parts_, PartKey(event))) Reasoning(event.delta);
    } else if (type == "response.reasoning_text.done" ||
               type == "response.reasoning_summary_text.done") {
      if (!event.text.empty() && !reasoning_parts_.contains(PartKey(event))) Reasoning(event.text);
    } else if (type == "response.output_item.added") {
      OutputItemAdded(event);
    } else if (type == "response.function_call_arguments.delta") {
      StreamedCall* call = CallOf(event.item_id);
      if (call == nullptr || !Hold(event.delta.size())) return;
      call->arguments += event.delta;
      call->argChars += static_cast<int64_t>(event.delta.size());
      transcript::Chunk chunk = CallChunk(transcript::ChunkToolCallArgsDelta, *call, false);
      chunk.ArgChars = call->argChars;
      Send(std::move(chunk));
    } else if (type == "response.function_call_arguments.done") {
      StreamedCall* call = CallOf(event.item_id);
      if (call == nullptr) return;
      if (!event.arguments.empty()) {
        if (!Hold(event.arguments.size())) return;
        call->arguments = event.arguments;
      }
      CompleteCall(*call);
    } else if (type == "response.output_item.done") {
      OutputItemDone(event);
    } else if (type == "response.completed" || type == "response.incomplete" ||
               type == "response.failed") {
      Terminal(event);
    }
  }

  void OutputItemAdded(const WireEvent& event) {
    if (!event.item) return;
    const WireItem& item = *event.item;
    if (item.type == "reasoning" && !item.id.empty()) {
      reasoning_id_ = item.id;
    } else if (item.type == "function_call") {
      StreamedCall* call = CallOf(item.id);
      if (call == nullptr || !Hold(item.call_id.size() + item.name.size())) return;
      call->id = item.call_id;
      call->name = item.name;
      Send(CallChunk(transcript::ChunkToolCallStart, *call, false));
    }
  }

  void OutputItemDone(const WireEvent& event) {
    if (!event.item) return;
    const WireItem& item = *event.item;
    if (item.type == "web_search_call" && client_.search().NativeEnabled &&
        DecodeReplayableWebSearchItem(item.raw) && !search_ids_.contains(item.id)) {
      if (!Hold(item.raw.size()) || !Remember(search_ids_, item.id)) return;
      search_items_.push_back(item.raw);
      transcript::Chunk replay;
      replay.Type = transcript::ChunkResponsesItem;
      replay.ResponsesItem = item.raw;
      if (!Send(std::move(replay))) return;
      if (std::optional<transcript::ServerSearchCall> search =
              ServerSearchFromResponsesItem(item.raw)) {
        transcript::Chunk chunk;
        chunk.Type = transcript::ChunkServerSearch;
        chunk.ServerSearch = std::move(*search);
        Send(std::move(chunk));
      }
    } else if (item.type == "reasoning" && !item.status.empty()) {
      reasoning_status_ = item.status;
    } else if (item.type == "function_call") {
      StreamedCall* call = CallOf(item.id);
      if (call == nullptr ||
          !Hold(item.call_id.size() + item.name.size() + item.arguments.size())) {
        return;
      }
      if (!item.call_id.empty()) call->id = item.call_id;
      if (!item.name.empty()) call->name = item.name;
      if (!item.arguments.empty()) call->arguments = item.arguments;
      CompleteCall(*call);
    }
  }

  base::Error FailureOf(const WireResponse& response) const {
    if (response.error == nullptr) return base::New("responses: response failed");
    std::string message = StringIn(response.error, "message");
    std::string code = StringIn(response.error, "code");
    std::string s = base::ToLower(code + " " + message);
    auto has = [&](std::string_view part) { return s.find(part) != std::string::npos; };
    if (has("auth") || has("api key") || has("unauthorized") || has("forbidden") ||
        has("permission")) {
      AuthError auth;
      auth.Provider = client_.name_;
      auth.KeyEnv = client_.keyEnv_;
      auth.KeySource = client_.keySource_;
      auth.HasKey = !client_.apiKey_.empty();
      auth.Body = message;
      auth.Status = has("forbidden") || has("permission") ? 403 : 401;
      return base::Make<AuthError>(std::move(auth));
    }
    return base::Errorf("responses: {}", message);
  }

  void Terminal(const WireEvent& event) {
    const std::string& type = event.type;
    if (type == "response.incomplete") {
      transcript::Chunk chunk;
      chunk.Type = transcript::ChunkReasoning;
      chunk.ReasoningState = std::string(transcript::ReasoningStateIncomplete);
      if (!Send(std::move(chunk))) return;
    }
    if (type == "response.completed" && event.response) response_id_ = event.response->id;
    if (event.response) {
      transcript::Usage usage = UsageFromResponse(*event.response);
      ApplyRequestAttemptCount(ctx_, &usage);
      if (type == "response.incomplete") {
        std::string reason = StringIn(event.response->incomplete_details, "reason");
        usage.FinishReason = reason == "max_output_tokens" ? "length"
                             : reason == "content_filter"  ? "content_filter"
                                                           : "incomplete";
      } else if (type == "response.completed") {
        usage.FinishReason = "stop";
      }
      if (usage.TotalTokens > 0 || !usage.FinishReason.empty()) {
        if (!Send(UsageChunk(std::move(usage)))) return;
      }
    }
    if (type == "response.failed") {
      failed_ = true;
      if (!Send(transcript::ErrorChunk(event.response ? FailureOf(*event.response)
                                                      : base::New("responses: response failed")))) {
        return;
      }
    }
    terminal_ = true;
  }

  void Finish(const base::Error& read_error, bool timed_out) {
    if (ctx_.Done()) return;
    if (!terminal_ && read_error) {
      if (timed_out) {
        base::Error cause = base::Errorf("responses: stream idle timeout after {}",
                                         base::FormatDuration(client_.idleTimeout_));
        Send(transcript::ErrorChunk(MakeStreamInterrupted(cause, "idle_timeout")));
      } else {
        Send(transcript::ErrorChunk(
            MakeStreamInterrupted(read_error, ClassifyStreamInterrupt(read_error))));
      }
      return;
    }
    if (!terminal_) {
      Send(transcript::ErrorChunk(MakeStreamInterrupted(
          base::Wrap(base::kErrUnexpectedEof, "responses: stream ended before its terminal event"),
          "premature_eof")));
      return;
    }
    for (const transcript::RawJSON& snapshot : snapshots_) {
      transcript::Chunk chunk;
      chunk.Type = transcript::ChunkResponsesItem;
      chunk.ResponsesItem = snapshot;
      if (!Send(std::move(chunk))) return;
    }
    std::string reasoning_id = reasoning_id_;
    std::string reasoning_status = reasoning_status_;
    if (!snapshots_.empty()) {
      base::Result<json> last = base::ParseJson(snapshots_.back());
      reasoning_id.clear();
      reasoning_status.clear();
      if (last && last->is_object()) {
        reasoning_id = StringIn(&*last, "id");
        reasoning_status = StringIn(&*last, "status");
      }
    }
    if (!response_id_.empty()) {
      transcript::Message assistant;
      assistant.Role = std::string(transcript::RoleAssistant);
      assistant.Content = text_;
      assistant.ReasoningContent = reasoning_;
      assistant.ReasoningID = reasoning_id;
      assistant.ReasoningStatus = reasoning_status;
      for (const std::string& item_id : order_) {
        const StreamedCall& call = calls_.at(item_id);
        if (!call.completed) continue;
        assistant.ToolCalls.push_back(
            transcript::ToolCall{.ID = call.id, .Name = call.name, .Arguments = call.arguments});
      }
      assistant.ResponsesItems = search_items_;
      assistant.ResponsesItems.insert(assistant.ResponsesItems.end(), snapshots_.begin(),
                                      snapshots_.end());
      messages_.push_back(std::move(assistant));
      client_.RememberResponse(response_id_, messages_);
    } else {
      client_.ResetContext();
    }
    if (failed_) return;
    if (!reasoning_id.empty() || !reasoning_status.empty()) {
      transcript::Chunk chunk;
      chunk.Type = transcript::ChunkReasoning;
      chunk.ReasoningID = reasoning_id;
      chunk.ReasoningStatus = reasoning_status;
      if (!Send(std::move(chunk))) return;
    }
    Send(transcript::DoneChunk());
  }

  Client& client_;
  base::Context ctx_;
  std::shared_ptr<http::Body> body_;
  base::Channel<transcript::Chunk> out_;
  std::vector<transcript::Message> messages_;

  std::map<std::string, StreamedCall> calls_;  // by item id
  std::vector<std::string> order_;             // item ids in first-seen order
  std::string text_;
  std::string reasoning_;
  std::set<std::string> text_parts_;
  std::set<std::string> reasoning_parts_;
  std::vector<transcript::RawJSON> search_items_;
  std::set<std::string> search_ids_;
  std::vector<transcript::RawJSON> snapshots_;
  std::string reasoning_id_;
  std::string reasoning_status_;
  std::string response_id_;
  bool terminal_ = false;
  bool failed_ = false;
  bool stopped_ = false;  // ctx ended during a send, or the stream outgrew its bound
  size_t held_ = 0;
  size_t malformed_ = 0;
};

void ReadStream(Client& client, const base::Context& ctx, std::shared_ptr<http::Body> body,
                const base::Channel<transcript::Chunk>& out,
                std::vector<transcript::Message> messages) {
  StreamReader(client, ctx, std::move(body), out, std::move(messages)).Run();
}

base::Result<base::Channel<transcript::Chunk>> Client::Stream(const base::Context& ctx,
                                                              const Request& request) {
  if (transportError_) return base::Fail(base::Wrap(transportError_, "responses"));
  base::Context counted = WithRequestAttemptCounter(ctx);
  RequestBody body = BuildRequestBody(*this, request);
  base::Result<http::Response> reply = Send(*this, counted, body.object);
  if (!reply && body.continuation && IsStalePreviousResponseError(reply.error())) {
    ResetContext();
    body = BuildRequestBody(*this, request);
    reply = Send(*this, counted, body.object);
  }
  if (!reply) return base::Fail(reply.error());
  authed_ = true;
  base::Channel<transcript::Chunk> out(64);
  base::Result<void> started = producers_.Start(
      counted, [this, reply_body = reply->body, out,
                messages = std::move(body.messages)](const base::Context& reader_ctx) mutable {
        ReadStream(*this, reader_ctx, std::move(reply_body), out, std::move(messages));
      });
  if (!started) return base::Fail(started.error());
  return out;
}

}  // namespace quillmar::provider::responses
