#include "provider/openai/stream_event.h"

#include <nlohmann/json.hpp>

#include "provider/json_cursor.h"

namespace quillmar::provider::openai::detail {

namespace {

using nlohmann::json;

// The members each record reads, one list for both decoders below.
template <class Record, class Member>
struct Field {
  std::string_view Key;
  Member Record::*Pointer;
};

constexpr Field<WireUsage, int64_t> kUsageFields[] = {
    {"prompt_tokens", &WireUsage::PromptTokens},
    {"completion_tokens", &WireUsage::CompletionTokens},
    {"total_tokens", &WireUsage::TotalTokens},
    {"input_tokens", &WireUsage::InputTokens},
    {"output_tokens", &WireUsage::OutputTokens},
    {"prompt_cache_hit_tokens", &WireUsage::PromptCacheHitTokens},
    {"prompt_cache_miss_tokens", &WireUsage::PromptCacheMissTokens},
    {"cache_creation_input_tokens", &WireUsage::CacheCreationInputTokens},
    {"cache_read_input_tokens", &WireUsage::CacheReadInputTokens},
};

// Figures one object further down: the object's key, then the figure's.
struct DetailField {
  std::string_view Object;
  std::string_view Key;
  int64_t WireUsage::*Pointer;
};
constexpr DetailField kUsageDetailFields[] = {
    {"prompt_tokens_details", "cached_tokens", &WireUsage::CachedTokens},
    {"completion_tokens_details", "reasoning_tokens", &WireUsage::ReasoningTokens},
};

// The text members of a delta that are plain strings ("reasoning_content"
// is kept apart from an absent one).
constexpr Field<StreamEvent, std::string> kDeltaTextFields[] = {
    {"content", &StreamEvent::Content},
    {"reasoning", &StreamEvent::Reasoning},
};

// The members of a tool call's "function" object that land in the call
// ("thought_signature" there only stands in for the other spelling).
constexpr Field<DeltaToolCall, std::string> kFunctionFields[] = {
    {"name", &DeltaToolCall::Name},
    {"arguments", &DeltaToolCall::Arguments},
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
  for (const auto& [key, pointer] : kUsageFields) {
    if (base::Result<void> field = GetInt(v, key, u.*pointer); !field) return field;
  }
  for (const DetailField& detail : kUsageDetailFields) {
    const json* details = nullptr;
    if (base::Result<void> field = GetObject(v, detail.Object, details); !field) return field;
    if (details == nullptr) continue;
    if (base::Result<void> field = GetInt(*details, detail.Key, u.*detail.Pointer); !field)
      return field;
  }
  return {};
}

base::Result<void> DecodeToolCall(const json& v, DeltaToolCall& call) {
  if (!v.is_object()) return Mismatch("tool_calls", v, "object");
  if (base::Result<void> field = GetInt(v, "index", call.Index); !field) return field;
  if (base::Result<void> field = GetString(v, "id", call.Id); !field) return field;
  const json* function = nullptr;
  if (base::Result<void> field = GetObject(v, "function", function); !field) return field;
  std::string function_signature;
  if (function != nullptr) {
    for (const auto& [key, pointer] : kFunctionFields) {
      if (base::Result<void> field = GetString(*function, key, call.*pointer); !field) return field;
    }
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
      if (base::Result<void> field = GetString(*google, "thought_signature", call.Signature);
          !field)
        return field;
    }
  }
  if (call.Signature.empty()) call.Signature = std::move(function_signature);
  return {};
}

}  // namespace

base::Result<void> DecodeEvent(const json& v, StreamEvent& event) {
  if (!v.is_object()) return Mismatch("event", v, "object");
  if (const json* choices = Member(v, "choices")) {
    if (!choices->is_array()) return Mismatch("choices", *choices, "array");
    if (!choices->empty()) {
      const json& choice = (*choices)[0];
      if (!choice.is_object()) return Mismatch("choices", choice, "object");
      event.HasChoice = true;
      if (base::Result<void> field = GetString(choice, "finish_reason", event.FinishReason); !field)
        return field;
      const json* delta = nullptr;
      if (base::Result<void> field = GetObject(choice, "delta", delta); !field) return field;
      if (delta != nullptr) {
        for (const auto& [key, pointer] : kDeltaTextFields) {
          if (base::Result<void> field = GetString(*delta, key, event.*pointer); !field)
            return field;
        }
        if (const json* rc = Member(*delta, "reasoning_content")) {
          if (!rc->is_string()) return Mismatch("reasoning_content", *rc, "string");
          event.ReasoningContent = rc->get<std::string>();
        }
        if (const json* calls = Member(*delta, "tool_calls")) {
          if (!calls->is_array()) return Mismatch("tool_calls", *calls, "array");
          for (const json& entry : *calls) {
            DeltaToolCall call;
            if (base::Result<void> decoded = DecodeToolCall(entry, call); !decoded) return decoded;
            event.ToolCalls.push_back(std::move(call));
          }
        }
      }
    }
  }
  if (const json* usage = Member(v, "usage")) {
    WireUsage wire;
    if (base::Result<void> decoded = DecodeUsage(*usage, wire); !decoded) return decoded;
    event.Usage = wire;
  }
  if (const json* error = Member(v, "error")) {
    if (!error->is_object()) return Mismatch("error", *error, "object");
    std::string message;
    if (base::Result<void> field = GetString(*error, "message", message); !field) return field;
    event.ErrorMessage = std::move(message);
  }
  return {};
}

namespace {

// ---- decoding without a tree -----------------------------------------------
// The same records as DecodeEvent, read in one pass over the payload. Any
// doubt (a type DecodeEvent would refuse, a key it reads given twice, text
// the cursor does not take) returns false, and DecodeEvent decides.

using Kind = JsonCursor::Kind;

bool FastUsage(JsonCursor& c, WireUsage& u) {
  constexpr int kFigures = static_cast<int>(std::size(kUsageFields));
  unsigned seen = 0;
  return c.ObjectOrNull([&](std::string_view key) {
    for (int i = 0; i < kFigures; ++i) {
      if (key == kUsageFields[i].Key)
        return c.Once(seen, i) && c.IntOrNull(u.*kUsageFields[i].Pointer);
    }
    for (int i = 0; i < static_cast<int>(std::size(kUsageDetailFields)); ++i) {
      const DetailField& detail = kUsageDetailFields[i];
      if (key != detail.Object) continue;
      unsigned inner = 0;
      return c.Once(seen, kFigures + i) && c.ObjectOrNull([&](std::string_view k) {
        if (k != detail.Key) return c.Skip();
        return c.Once(inner, 0) && c.IntOrNull(u.*detail.Pointer);
      });
    }
    return c.Skip();
  });
}

bool FastToolCall(JsonCursor& c, DeltaToolCall& call) {
  if (c.Peek() != Kind::kObject) return c.Fail();
  unsigned seen = 0;
  std::string function_signature;
  bool read = c.ObjectOrNull([&](std::string_view key) {
    if (key == "index") return c.Once(seen, 0) && c.IntOrNull(call.Index);
    if (key == "id") return c.Once(seen, 1) && c.StringOrNull(call.Id);
    if (key == "function") {
      unsigned inner = 0;
      return c.Once(seen, 2) && c.ObjectOrNull([&](std::string_view k) {
        for (int i = 0; i < static_cast<int>(std::size(kFunctionFields)); ++i) {
          if (k == kFunctionFields[i].Key) {
            return c.Once(inner, i) && c.StringOrNull(call.*kFunctionFields[i].Pointer);
          }
        }
        if (k == "thought_signature") {
          return c.Once(inner, static_cast<int>(std::size(kFunctionFields))) &&
                 c.StringOrNull(function_signature);
        }
        return c.Skip();
      });
    }
    if (key == "extra_content") {
      unsigned inner = 0;
      return c.Once(seen, 3) && c.ObjectOrNull([&](std::string_view k) {
        if (k != "google") return c.Skip();
        unsigned google = 0;
        return c.Once(inner, 0) && c.ObjectOrNull([&](std::string_view g) {
          if (g != "thought_signature") return c.Skip();
          return c.Once(google, 0) && c.StringOrNull(call.Signature);
        });
      });
    }
    return c.Skip();
  });
  if (!read) return false;
  if (call.Signature.empty()) call.Signature = std::move(function_signature);
  return true;
}

bool FastDelta(JsonCursor& c, StreamEvent& event) {
  unsigned seen = 0;
  constexpr int kTexts = static_cast<int>(std::size(kDeltaTextFields));
  return c.ObjectOrNull([&](std::string_view key) {
    for (int i = 0; i < kTexts; ++i) {
      if (key == kDeltaTextFields[i].Key) {
        return c.Once(seen, i) && c.StringOrNull(event.*kDeltaTextFields[i].Pointer);
      }
    }
    if (key == "reasoning_content") {
      if (!c.Once(seen, kTexts)) return false;
      if (c.Peek() == Kind::kNull) return c.Null();
      std::string text;
      if (!c.String(text)) return false;
      event.ReasoningContent = std::move(text);
      return true;
    }
    if (key == "tool_calls") {
      if (!c.Once(seen, kTexts + 1)) return false;
      if (c.Peek() == Kind::kNull) return c.Null();
      if (!c.BeginArray()) return false;
      while (c.NextElement()) {
        DeltaToolCall call;
        if (!FastToolCall(c, call)) return false;
        event.ToolCalls.push_back(std::move(call));
      }
      return !c.Failed();
    }
    return c.Skip();
  });
}

bool FastChoices(JsonCursor& c, StreamEvent& event) {
  if (c.Peek() == Kind::kNull) return c.Null();
  if (!c.BeginArray()) return false;
  bool first = true;
  while (c.NextElement()) {
    if (!first) {
      if (!c.Skip()) return false;
      continue;
    }
    first = false;
    if (c.Peek() != Kind::kObject) return c.Fail();
    event.HasChoice = true;
    unsigned seen = 0;
    bool read = c.ObjectOrNull([&](std::string_view key) {
      if (key == "finish_reason") return c.Once(seen, 0) && c.StringOrNull(event.FinishReason);
      if (key == "delta") return c.Once(seen, 1) && FastDelta(c, event);
      return c.Skip();
    });
    if (!read) return false;
  }
  return !c.Failed();
}

}  // namespace

bool FastDecodeEvent(std::string_view payload, StreamEvent& event, SkippedRuns* runs) {
  JsonCursor c(payload);
  if (c.Peek() != Kind::kObject || !c.BeginObject()) return false;
  const size_t open = c.Offset();
  bool took_leading = runs != nullptr && c.TakeRun(runs->Leading);
  bool took_trailing = false;
  constexpr size_t kNone = std::string_view::npos;
  size_t first_used = kNone;  // where the members before the first one used end
  size_t last_used = kNone;   // where the last member used ends
  size_t boundary = c.Offset();
  unsigned seen = 0;
  std::string_view key;
  while (c.NextMember(key)) {
    bool used = true;
    bool read = false;
    if (key == "choices") {
      read = c.Once(seen, 0) && FastChoices(c, event);
    } else if (key == "usage") {
      read = c.Once(seen, 1);
      if (read && c.Peek() == Kind::kNull) {
        read = c.Null();
      } else if (read) {
        WireUsage usage;
        read = c.Peek() == Kind::kObject && FastUsage(c, usage);
        if (read) event.Usage = usage;
      }
    } else if (key == "error") {
      read = c.Once(seen, 2);
      if (read && c.Peek() == Kind::kNull) {
        read = c.Null();
      } else if (read) {
        std::string message;
        unsigned inner = 0;
        read = c.Peek() == Kind::kObject && c.ObjectOrNull([&](std::string_view k) {
          if (k != "message") return c.Skip();
          return c.Once(inner, 0) && c.StringOrNull(message);
        });
        if (read) event.ErrorMessage = std::move(message);
      }
    } else {
      used = false;
      read = c.Skip();
    }
    if (!read) return c.Fail();
    if (used) {
      if (first_used == kNone) first_used = boundary;
      last_used = c.Offset();
      if (runs != nullptr && c.RestIs(runs->Trailing)) {
        took_trailing = true;
        break;
      }
    }
    boundary = c.Offset();
  }
  if (!c.AtEnd()) return false;
  if (runs != nullptr && first_used != kNone) {
    if (!took_leading) runs->Leading.assign(payload.substr(open, first_used - open));
    if (!took_trailing) runs->Trailing.assign(payload.substr(last_used));
  }
  return true;
}

}  // namespace quillmar::provider::openai::detail
