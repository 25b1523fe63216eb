#include "provider/responses/stream_reader.h"

#include <map>
#include <set>

#include "base/json.h"
#include "base/json_object_reader.h"
#include "base/json_raw.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time_format.h"
#include "provider/chunk_batch.h"
#include "provider/failures.h"
#include "provider/idle_watchdog.h"
#include "provider/json_cursor.h"
#include "provider/reasoning_replay.h"
#include "provider/responses/client.h"
#include "provider/responses/request_body.h"
#include "provider/send_with_retry.h"
#include "provider/server_search.h"
#include "provider/stream_drain.h"
#include "provider/stream_scanner.h"

namespace quillmar::provider::responses {
namespace {

using nlohmann::json;

// ---- wire records ----------------------------------------------------------

struct WireItem {
  std::string Id, Type, CallId, Name, Arguments, Status;
  std::string Raw;  // the item's JSON, byte for byte
  // Whether the item is reasoning that can be replayed, when the one-pass
  // read could tell; otherwise the raw text is asked.
  std::optional<bool> Replayable;
};

struct WireResponse {
  std::vector<WireItem> Output;
  std::string Id;
  const json* Usage = nullptr;
  const json* Error = nullptr;
  const json* IncompleteDetails = nullptr;
};

// The texts are views: into the payload or its parsed tree, or into Room
// where a string read in one pass needed unescaping.
struct WireEvent {
  std::string_view Type, Delta, Text, Arguments, ItemId;
  int64_t ContentIndex = 0;
  std::optional<WireItem> Item;
  std::optional<WireResponse> Response;
  std::string Room[5];  // for the texts in their order above

  // Empties the event for the next one, keeping the room unescaped texts
  // took unless a long line made it large.
  void Reset() {
    Type = Delta = Text = Arguments = ItemId = {};
    constexpr size_t kKeptRoom = 64 * 1024;
    for (std::string& room : Room) {
      if (room.capacity() > kKeptRoom) std::string().swap(room);
    }
    ContentIndex = 0;
    Item.reset();
    Response.reset();
  }
};

// Reads a string member: absent or null leaves out empty; false for another type.
bool ReadString(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// ReadString as a view into object, which must outlive it.
bool ReadStringView(const json& object, const char* key, std::string_view& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get_ref<const std::string&>();
  return true;
}

bool DecodeItem(const json& value, std::string_view raw, WireItem& item) {
  if (!value.is_object()) return false;
  item.Raw.assign(raw);
  return ReadString(value, "id", item.Id) && ReadString(value, "type", item.Type) &&
         ReadString(value, "call_id", item.CallId) && ReadString(value, "name", item.Name) &&
         ReadString(value, "arguments", item.Arguments) && ReadString(value, "status", item.Status);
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
  if (!ReadString(value, "id", response.Id) || !ObjectMember(value, "usage", response.Usage) ||
      !ObjectMember(value, "error", response.Error) ||
      !ObjectMember(value, "incomplete_details", response.IncompleteDetails)) {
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
    response.Output.push_back(std::move(item));
  }
  return true;
}

// The event of a data payload; nullopt when it does not decode. value must
// outlive the event (usage and error point into it).
std::optional<WireEvent> DecodeEvent(const json& value, std::string_view raw) {
  if (!value.is_object()) return std::nullopt;
  WireEvent event;
  if (!ReadStringView(value, "type", event.Type) || !ReadStringView(value, "delta", event.Delta) ||
      !ReadStringView(value, "text", event.Text) ||
      !ReadStringView(value, "arguments", event.Arguments) ||
      !ReadStringView(value, "item_id", event.ItemId)) {
    return std::nullopt;
  }
  if (auto it = value.find("content_index"); it != value.end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::nullopt;
    event.ContentIndex = it->get<int64_t>();
  }
  if (auto it = value.find("item"); it != value.end() && !it->is_null()) {
    std::optional<std::string_view> item_raw = base::RawMember(raw, "item");
    WireItem item;
    if (!item_raw || !DecodeItem(*it, *item_raw, item)) return std::nullopt;
    event.Item = std::move(item);
  }
  if (auto it = value.find("response"); it != value.end() && !it->is_null()) {
    std::optional<std::string_view> response_raw = base::RawMember(raw, "response");
    WireResponse response;
    if (!response_raw || !DecodeResponse(*it, *response_raw, response)) return std::nullopt;
    event.Response = std::move(response);
  }
  return event;
}

// An item read in one pass: its raw text, then the fields the reader uses.
bool FastItem(JsonCursor& c, WireItem& item) {
  std::string_view raw;
  if (c.Peek() != JsonCursor::Kind::kObject || !c.Raw(raw)) return c.Fail();
  item.Raw.assign(raw);
  JsonCursor fields(raw);
  unsigned seen = 0;
  std::string encrypted;
  bool content = false;  // "content" or "summary" present and not null
  bool read = fields.ObjectOrNull([&](std::string_view key) {
    // Keys compared one by one against constants, which compile to a few
    // word compares each.
    if (key == "id") return fields.Once(seen, 0) && fields.StringOrNull(item.Id);
    if (key == "type") return fields.Once(seen, 1) && fields.StringOrNull(item.Type);
    if (key == "call_id") return fields.Once(seen, 2) && fields.StringOrNull(item.CallId);
    if (key == "name") return fields.Once(seen, 3) && fields.StringOrNull(item.Name);
    if (key == "arguments") return fields.Once(seen, 4) && fields.StringOrNull(item.Arguments);
    if (key == "status") return fields.Once(seen, 5) && fields.StringOrNull(item.Status);
    if (key == "encrypted_content") return fields.Once(seen, 6) && fields.StringOrNull(encrypted);
    if (key == "content" || key == "summary") {
      if (!fields.Once(seen, key == "content" ? 7 : 8)) return false;
      if (fields.Peek() == JsonCursor::Kind::kNull) return fields.Null();
      content = true;
      return fields.Skip();
    }
    return fields.Skip();
  });
  if (!read || !fields.AtEnd()) return c.Fail();
  item.Replayable = item.Type == "reasoning" && item.Status != "in_progress" &&
                    item.Status != "incomplete" && (!encrypted.empty() || content);
  return true;
}

// A response read in one pass; its usage, error and incomplete details,
// small objects read field by field later, are parsed into parts, which
// the response then points into.
bool FastResponse(JsonCursor& c, WireResponse& response, json& parts) {
  if (c.Peek() != JsonCursor::Kind::kObject) return c.Fail();
  unsigned seen = 0;
  return c.ObjectOrNull([&](std::string_view key) {
    if (key == "id") return c.Once(seen, 0) && c.StringOrNull(response.Id);
    if (key == "output") {
      if (!c.Once(seen, 1)) return false;
      if (c.Peek() == JsonCursor::Kind::kNull) return c.Null();
      if (!c.BeginArray()) return false;
      while (c.NextElement()) {
        WireItem item;
        if (!FastItem(c, item)) return false;
        response.Output.push_back(std::move(item));
      }
      return !c.Failed();
    }
    const std::pair<std::string_view, const json**> objects[] = {
        {"usage", &response.Usage},
        {"error", &response.Error},
        {"incomplete_details", &response.IncompleteDetails},
    };
    for (int i = 0; i < static_cast<int>(std::size(objects)); ++i) {
      if (key != objects[i].first) continue;
      if (!c.Once(seen, 2 + i)) return false;
      if (c.Peek() == JsonCursor::Kind::kNull) return c.Null();
      std::string_view raw;
      if (c.Peek() != JsonCursor::Kind::kObject || !c.Raw(raw)) return c.Fail();
      base::Result<json> parsed = base::ParseJson(raw);
      if (!parsed) return c.Fail();
      json& part = parts[std::string(key)];
      part = std::move(*parsed);
      *objects[i].second = &part;
      return true;
    }
    return c.Skip();
  });
}

// The event straight from the payload text in one pass; false wherever
// DecodeEvent might answer otherwise (a type it refuses, a key it reads
// given twice, text the cursor does not take), and DecodeEvent decides.
// The response's usage, error and incomplete details point into parts.
bool FastDecodeEvent(std::string_view payload, WireEvent& event, json& parts) {
  JsonCursor c(payload);
  if (c.Peek() != JsonCursor::Kind::kObject) return false;
  unsigned seen = 0;
  bool read = c.ObjectOrNull([&](std::string_view key) {
    // Keys compared one by one against constants, which compile to a few
    // word compares each.
    if (key == "type") return c.Once(seen, 0) && c.StringViewOrNull(event.Type, event.Room[0]);
    if (key == "delta") return c.Once(seen, 1) && c.StringViewOrNull(event.Delta, event.Room[1]);
    if (key == "text") return c.Once(seen, 2) && c.StringViewOrNull(event.Text, event.Room[2]);
    if (key == "arguments") {
      return c.Once(seen, 3) && c.StringViewOrNull(event.Arguments, event.Room[3]);
    }
    if (key == "item_id") return c.Once(seen, 4) && c.StringViewOrNull(event.ItemId, event.Room[4]);
    if (key == "content_index") return c.Once(seen, 5) && c.IntOrNull(event.ContentIndex);
    if (key == "item") {
      if (!c.Once(seen, 6)) return false;
      if (c.Peek() == JsonCursor::Kind::kNull) return c.Null();
      WireItem item;
      if (!FastItem(c, item)) return false;
      event.Item = std::move(item);
      return true;
    }
    if (key == "response") {
      if (!c.Once(seen, 7)) return false;
      if (c.Peek() == JsonCursor::Kind::kNull) return c.Null();
      WireResponse response;
      if (!FastResponse(c, response, parts)) return false;
      event.Response = std::move(response);
      return true;
    }
    return c.Skip();
  });
  return read && c.AtEnd();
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
  const json* u = response.Usage;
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
  std::string Id;
  std::string Name;
  std::string Arguments;
  int64_t ArgChars = 0;
  bool Completed = false;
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
        batch_(ctx_, out_),
        messages_(std::move(messages)) {}

  void Run() {
    IdleWatchdog watchdog(ctx_, body_, client_.idle_timeout_, *client_.clock_);
    StreamScanner lines(*body_, StreamScanner::kInitialBuffer, kMaxStreamLineBytes);
    while (!terminal_ && !stopped_) {
      // What this read decoded goes to the consumer before the next read,
      // which may wait for the vendor.
      bool reads = !lines.LineReady();
      if (reads && !HandOver()) break;
      if (!lines.Scan()) break;
      // Lines of one read arrived together: the idle limit counts from the
      // read, which costs the watchdog nothing per line.
      if (reads) watchdog.Activity();
      HandleLine(lines.Text());
    }
    watchdog.Stop();
    base::Error read_error;
    if (lines.Err()) read_error = base::Wrap(lines.Err(), "responses: read stream");
    if (!stopped_) Finish(read_error, watchdog.Fired());
    if (malformed_ > 0) {
      base::LogWarn("responses: ignored malformed stream events",
                    {base::LogAttr("provider", client_.name_),
                     base::LogAttr("count", static_cast<int64_t>(malformed_))});
    }
    (void)Flush();
    if (terminal_ && !stopped_) {
      ReleaseFinishedBody(*body_);
    } else {
      body_->Close();
    }
    out_.Close();
  }

 private:
  // Delivers a chunk; false (and the reader stops) once ctx has ended.
  bool Send(transcript::Chunk&& chunk) {
    if (stopped_) return false;
    if (!batch_.Add(std::move(chunk))) stopped_ = true;
    return !stopped_;
  }
  // Offers the queued chunks to the consumer while the reader goes on; false
  // (and the reader stops) once ctx has ended.
  bool HandOver() {
    if (!batch_.HandOver()) stopped_ = true;
    return !stopped_;
  }
  // Hands the queued chunks over and waits until the consumer has taken
  // every chunk; false (and the reader stops) once ctx has ended.
  bool Flush() {
    if (!batch_.Flush()) stopped_ = true;
    return !stopped_;
  }

  // Counts bytes the stream makes us hold; past the bound the stream fails.
  bool Hold(size_t bytes) {
    held_ += bytes;
    if (held_ <= client_.stream_state_limit_) return true;
    Send(transcript::ErrorChunk(base::Errorf("responses: stream holds more than {} bytes of output",
                                             client_.stream_state_limit_)));
    stopped_ = true;
    return false;
  }

  void HandleLine(std::string_view line) {
    if (!line.starts_with("data:")) return;
    std::string_view payload = TrimLine(line.substr(5));
    if (payload == "[DONE]") {
      terminal_ = true;
      return;
    }
    json tree;  // what the event's usage and error point into
    const WireEvent* event = nullptr;
    std::optional<WireEvent> slow;
    event_.Reset();
    if (FastDecodeEvent(payload, event_, tree)) {
      event = &event_;
    } else if (base::Result<json> value = base::ParseJson(payload)) {
      tree = std::move(*value);
      slow = DecodeEvent(tree, payload);
      if (slow) event = &*slow;
    }
    if (event == nullptr) {
      ++malformed_;
      return;
    }
    Capture(*event);
    if (!stopped_) Dispatch(*event);
  }

  void CaptureItem(const WireItem& item) {
    // Only reasoning items can be replayed; the type is known without
    // reading the item again (the answer's own message item can be large).
    if (item.Type != "reasoning") return;
    if (item.Replayable ? !*item.Replayable : !IsReplayableResponsesReasoning(item.Raw)) return;
    if (!Hold(item.Raw.size())) return;
    // A later snapshot of an item replaces the earlier one in place. The
    // item's id and status were read with the event, as the raw text holds
    // them, so the snapshots are not read again.
    if (!item.Id.empty()) {
      for (size_t i = 0; i < snapshots_.size(); ++i) {
        if (snapshot_fields_[i].first != item.Id) continue;
        snapshots_[i] = item.Raw;
        snapshot_fields_[i] = {item.Id, item.Status};
        return;
      }
    }
    snapshots_.push_back(item.Raw);
    snapshot_fields_.emplace_back(item.Id, item.Status);
  }

  void Capture(const WireEvent& event) {
    std::string_view type = event.Type;  // compares with constants inline
    if (type == "response.output_item.done" && event.Item) CaptureItem(*event.Item);
    if (type == "response.completed" && event.Response) {
      for (const WireItem& item : event.Response->Output) CaptureItem(item);
    }
  }

  static std::string PartKey(const WireEvent& event) {
    return std::string(event.ItemId) + ":" + std::to_string(event.ContentIndex);
  }

  // The call of an item id, created when new; nullptr once the stream
  // holds too much (every new call counts, so a stream of empty calls is
  // bounded too).
  StreamedCall* CallOf(std::string_view item_id) {
    auto it = calls_.find(item_id);
    if (it != calls_.end()) return &it->second;
    if (!Hold(item_id.size() * 2 + kEntryOverheadBytes)) return nullptr;
    it = calls_.emplace(std::string(item_id), StreamedCall{.Id = std::string(item_id)}).first;
    order_.emplace_back(item_id);
    return &it->second;
  }

  // The deltas of one part come in a row: the part of the last delta
  // remembered is known without building and looking up its key again.
  struct LastPart {
    const std::set<std::string>* Set = nullptr;
    std::string ItemId;
    int64_t ContentIndex = 0;
  };
  // Remembers the part of a delta event in set; false once the stream holds
  // too much.
  bool RememberPart(std::set<std::string>& set, const WireEvent& event) {
    if (last_part_.Set == &set && last_part_.ContentIndex == event.ContentIndex &&
        last_part_.ItemId == event.ItemId) {
      return true;
    }
    if (!Remember(set, PartKey(event))) return false;
    last_part_ = {&set, std::string(event.ItemId), event.ContentIndex};
    return true;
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
    transcript::ToolCall tool_call{.Id = call.Id, .Name = call.Name};
    if (with_arguments) tool_call.Arguments = call.Arguments;
    chunk.MutableExtra().ToolCall = std::move(tool_call);
    return chunk;
  }

  void CompleteCall(StreamedCall& call) {
    if (call.Completed) return;
    call.Completed = true;
    Send(CallChunk(transcript::kChunkToolCall, call, true));
  }

  void Text(std::string_view text) {
    if (!Hold(text.size())) return;
    if (keeps_answer_) text_ += text;
    transcript::Chunk chunk;  // a text chunk
    chunk.Text = std::string(text);
    Send(std::move(chunk));
  }

  void Reasoning(std::string_view text) {
    if (!Hold(text.size())) return;
    if (keeps_answer_) reasoning_ += text;
    transcript::Chunk chunk;
    chunk.Type = transcript::kChunkReasoning;
    chunk.Text = std::string(text);
    Send(std::move(chunk));
  }

  void Dispatch(const WireEvent& event) {
    std::string_view type = event.Type;  // compares with constants inline
    if (type == "response.output_text.delta") {
      if (RememberPart(text_parts_, event)) Text(event.Delta);
    } else if (type == "response.output_text.done") {
      if (!event.Text.empty() && !text_parts_.contains(PartKey(event))) Text(event.Text);
    } else if (type == "response.reasoning_text.delta" ||
               type == "response.reasoning_summary_text.delta") {
      if (RememberPart(reasoning_parts_, event)) Reasoning(event.Delta);
    } else if (type == "response.reasoning_text.done" ||
               type == "response.reasoning_summary_text.done") {
      if (!event.Text.empty() && !reasoning_parts_.contains(PartKey(event))) Reasoning(event.Text);
    } else if (type == "response.output_item.added") {
      OutputItemAdded(event);
    } else if (type == "response.function_call_arguments.delta") {
      StreamedCall* call = CallOf(event.ItemId);
      if (call == nullptr || !Hold(event.Delta.size())) return;
      call->Arguments += event.Delta;
      call->ArgChars += static_cast<int64_t>(event.Delta.size());
      transcript::Chunk chunk = CallChunk(transcript::kChunkToolCallArgsDelta, *call, false);
      chunk.MutableExtra().ArgChars = call->ArgChars;
      Send(std::move(chunk));
    } else if (type == "response.function_call_arguments.done") {
      StreamedCall* call = CallOf(event.ItemId);
      if (call == nullptr) return;
      if (!event.Arguments.empty()) {
        if (!Hold(event.Arguments.size())) return;
        call->Arguments = event.Arguments;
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
    if (!event.Item) return;
    const WireItem& item = *event.Item;
    if (item.Type == "reasoning" && !item.Id.empty()) {
      reasoning_id_ = item.Id;
    } else if (item.Type == "function_call") {
      StreamedCall* call = CallOf(item.Id);
      if (call == nullptr || !Hold(item.CallId.size() + item.Name.size())) return;
      call->Id = item.CallId;
      call->Name = item.Name;
      Send(CallChunk(transcript::kChunkToolCallStart, *call, false));
    }
  }

  void OutputItemDone(const WireEvent& event) {
    if (!event.Item) return;
    const WireItem& item = *event.Item;
    if (item.Type == "web_search_call" && client_.Search().NativeEnabled &&
        DecodeReplayableWebSearchItem(item.Raw) && !search_ids_.contains(item.Id)) {
      if (!Hold(item.Raw.size()) || !Remember(search_ids_, item.Id)) return;
      search_items_.push_back(item.Raw);
      transcript::Chunk replay;
      replay.Type = transcript::kChunkResponsesItem;
      replay.MutableExtra().ResponsesItem = item.Raw;
      if (!Send(std::move(replay))) return;
      if (std::optional<transcript::ServerSearchCall> search =
              ServerSearchFromResponsesItem(item.Raw)) {
        transcript::Chunk chunk;
        chunk.Type = transcript::kChunkServerSearch;
        chunk.MutableExtra().ServerSearch = std::move(*search);
        Send(std::move(chunk));
      }
    } else if (item.Type == "reasoning" && !item.Status.empty()) {
      reasoning_status_ = item.Status;
    } else if (item.Type == "function_call") {
      StreamedCall* call = CallOf(item.Id);
      if (call == nullptr || !Hold(item.CallId.size() + item.Name.size() + item.Arguments.size())) {
        return;
      }
      if (!item.CallId.empty()) call->Id = item.CallId;
      if (!item.Name.empty()) call->Name = item.Name;
      if (!item.Arguments.empty()) call->Arguments = item.Arguments;
      CompleteCall(*call);
    }
  }

  base::Error FailureOf(const WireResponse& response) const {
    if (response.Error == nullptr) return base::New("responses: response failed");
    std::string message = StringIn(response.Error, "message");
    std::string code = StringIn(response.Error, "code");
    std::string s = base::ToLower(code + " " + message);
    auto has = [&](std::string_view part) { return s.find(part) != std::string::npos; };
    if (has("auth") || has("api key") || has("unauthorized") || has("forbidden") ||
        has("permission")) {
      AuthError auth;
      auth.Provider = client_.name_;
      auth.KeyEnv = client_.key_env_;
      auth.KeySource = client_.key_source_;
      auth.HasKey = !client_.api_key_.empty();
      auth.Body = message;
      auth.Status = has("forbidden") || has("permission") ? 403 : 401;
      return base::Make<AuthError>(std::move(auth));
    }
    return base::Errorf("responses: {}", message);
  }

  void Terminal(const WireEvent& event) {
    std::string_view type = event.Type;  // compares with constants inline
    if (type == "response.incomplete") {
      transcript::Chunk chunk;
      chunk.Type = transcript::kChunkReasoning;
      chunk.MutableExtra().ReasoningState = std::string(transcript::kReasoningStateIncomplete);
      if (!Send(std::move(chunk))) return;
    }
    if (type == "response.completed" && event.Response) response_id_ = event.Response->Id;
    if (event.Response) {
      transcript::Usage usage = UsageFromResponse(*event.Response);
      ApplyRequestAttemptCount(ctx_, &usage);
      if (type == "response.incomplete") {
        std::string reason = StringIn(event.Response->IncompleteDetails, "reason");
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
      if (!Send(transcript::ErrorChunk(event.Response ? FailureOf(*event.Response)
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
                                         base::FormatDuration(client_.idle_timeout_));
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
    for (const transcript::RawJson& snapshot : snapshots_) {
      transcript::Chunk chunk;
      chunk.Type = transcript::kChunkResponsesItem;
      chunk.MutableExtra().ResponsesItem = snapshot;
      if (!Send(std::move(chunk))) return;
    }
    std::string reasoning_id = reasoning_id_;
    std::string reasoning_status = reasoning_status_;
    if (!snapshots_.empty()) {
      reasoning_id = snapshot_fields_.back().first;
      reasoning_status = snapshot_fields_.back().second;
    }
    // The continuation state changes only once the consumer has taken
    // everything before it, as when every chunk was handed over singly.
    if (!Flush()) return;
    if (!response_id_.empty()) {
      transcript::Message assistant;
      assistant.Role = std::string(transcript::kRoleAssistant);
      assistant.Content = text_;
      assistant.ReasoningContent = reasoning_;
      assistant.ReasoningId = reasoning_id;
      assistant.ReasoningStatus = reasoning_status;
      for (const std::string& item_id : order_) {
        const StreamedCall& call = calls_.at(item_id);
        if (!call.Completed) continue;
        assistant.ToolCalls.push_back(
            transcript::ToolCall{.Id = call.Id, .Name = call.Name, .Arguments = call.Arguments});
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
      chunk.Type = transcript::kChunkReasoning;
      chunk.MutableExtra().ReasoningId = reasoning_id;
      chunk.MutableExtra().ReasoningStatus = reasoning_status;
      if (!Send(std::move(chunk))) return;
    }
    Send(transcript::DoneChunk());
  }

  Client& client_;
  base::Context ctx_;
  std::shared_ptr<http::Body> body_;
  base::Channel<transcript::Chunk> out_;
  ChunkBatch batch_;  // the chunks of the current read, not yet handed over
  std::vector<transcript::Message> messages_;

  std::map<std::string, StreamedCall, std::less<>> calls_;  // by item id
  std::vector<std::string> order_;                          // item ids in first-seen order
  // The answer's text and reasoning, which only a stateful client needs
  // (its continuation compares the conversation): a stateless stream keeps
  // none of what it has handed on.
  bool keeps_answer_ = client_.Mode() == "stateful";
  std::string text_;
  std::string reasoning_;
  std::set<std::string> text_parts_;
  std::set<std::string> reasoning_parts_;
  LastPart last_part_;
  std::vector<transcript::RawJson> search_items_;
  std::set<std::string> search_ids_;
  WireEvent event_;  // the event being read in one pass, its room kept from line to line
  std::vector<transcript::RawJson> snapshots_;
  // The id and status of each snapshot.
  std::vector<std::pair<std::string, std::string>> snapshot_fields_;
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
  if (transport_error_) return base::Fail(base::Wrap(transport_error_, "responses"));
  base::Context counted = WithRequestAttemptCounter(ctx);
  RequestBody body = BuildRequestBody(*this, request);
  base::Result<http::Response> reply = Send(*this, counted, body.Object);
  if (!reply && body.Continuation && IsStalePreviousResponseError(reply.error())) {
    ResetContext();
    body = BuildRequestBody(*this, request);
    reply = Send(*this, counted, body.Object);
  }
  if (!reply) return base::Fail(reply.error());
  authed_ = true;
  base::Channel<transcript::Chunk> out(64);
  base::Result<void> started = producers_.Start(
      counted, [this, reply_body = reply->Body, out,
                messages = std::move(body.Messages)](const base::Context& reader_ctx) mutable {
        ReadStream(*this, reader_ctx, std::move(reply_body), out, std::move(messages));
      });
  if (!started) return base::Fail(started.error());
  return out;
}

}  // namespace quillmar::provider::responses
