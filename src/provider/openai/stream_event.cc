#include "provider/openai/stream_event.h"

#include <nlohmann/json.hpp>

#include "provider/json_cursor.h"

namespace quillmar::provider::openai::detail {

namespace {

using nlohmann::json;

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
      {"prompt_tokens", &u.PromptTokens},
      {"completion_tokens", &u.CompletionTokens},
      {"total_tokens", &u.TotalTokens},
      {"input_tokens", &u.InputTokens},
      {"output_tokens", &u.OutputTokens},
      {"prompt_cache_hit_tokens", &u.PromptCacheHitTokens},
      {"prompt_cache_miss_tokens", &u.PromptCacheMissTokens},
      {"cache_creation_input_tokens", &u.CacheCreationInputTokens},
      {"cache_read_input_tokens", &u.CacheReadInputTokens},
  };
  for (const auto& [key, out] : fields) {
    if (base::Result<void> field = GetInt(v, key, *out); !field) return field;
  }
  const json* details = nullptr;
  if (base::Result<void> field = GetObject(v, "prompt_tokens_details", details); !field)
    return field;
  if (details != nullptr) {
    if (base::Result<void> field = GetInt(*details, "cached_tokens", u.CachedTokens); !field)
      return field;
  }
  if (base::Result<void> field = GetObject(v, "completion_tokens_details", details); !field)
    return field;
  if (details != nullptr) {
    if (base::Result<void> field = GetInt(*details, "reasoning_tokens", u.ReasoningTokens); !field)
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
    if (base::Result<void> field = GetString(*function, "name", call.Name); !field) return field;
    if (base::Result<void> field = GetString(*function, "arguments", call.Arguments); !field)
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
        if (base::Result<void> field = GetString(*delta, "content", event.Content); !field)
          return field;
        if (base::Result<void> field = GetString(*delta, "reasoning", event.Reasoning); !field)
          return field;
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
  unsigned seen = 0;
  return c.ObjectOrNull([&](std::string_view key) {
    const std::pair<std::string_view, int64_t*> fields[] = {
        {"prompt_tokens", &u.PromptTokens},
        {"completion_tokens", &u.CompletionTokens},
        {"total_tokens", &u.TotalTokens},
        {"input_tokens", &u.InputTokens},
        {"output_tokens", &u.OutputTokens},
        {"prompt_cache_hit_tokens", &u.PromptCacheHitTokens},
        {"prompt_cache_miss_tokens", &u.PromptCacheMissTokens},
        {"cache_creation_input_tokens", &u.CacheCreationInputTokens},
        {"cache_read_input_tokens", &u.CacheReadInputTokens},
    };
    for (int i = 0; i < static_cast<int>(std::size(fields)); ++i) {
      if (key == fields[i].first) return c.Once(seen, i) && c.IntOrNull(*fields[i].second);
    }
    if (key == "prompt_tokens_details") {
      unsigned inner = 0;
      return c.Once(seen, 10) && c.ObjectOrNull([&](std::string_view k) {
        if (k != "cached_tokens") return c.Skip();
        return c.Once(inner, 0) && c.IntOrNull(u.CachedTokens);
      });
    }
    if (key == "completion_tokens_details") {
      unsigned inner = 0;
      return c.Once(seen, 11) && c.ObjectOrNull([&](std::string_view k) {
        if (k != "reasoning_tokens") return c.Skip();
        return c.Once(inner, 0) && c.IntOrNull(u.ReasoningTokens);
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
        if (k == "name") return c.Once(inner, 0) && c.StringOrNull(call.Name);
        if (k == "arguments") return c.Once(inner, 1) && c.StringOrNull(call.Arguments);
        if (k == "thought_signature") return c.Once(inner, 2) && c.StringOrNull(function_signature);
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
  return c.ObjectOrNull([&](std::string_view key) {
    if (key == "content") return c.Once(seen, 0) && c.StringOrNull(event.Content);
    if (key == "reasoning") return c.Once(seen, 1) && c.StringOrNull(event.Reasoning);
    if (key == "reasoning_content") {
      if (!c.Once(seen, 2)) return false;
      if (c.Peek() == Kind::kNull) return c.Null();
      std::string text;
      if (!c.String(text)) return false;
      event.ReasoningContent = std::move(text);
      return true;
    }
    if (key == "tool_calls") {
      if (!c.Once(seen, 3)) return false;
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
