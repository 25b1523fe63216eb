#include "tool/mcp_app_result.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"

namespace quillmar::tool {
namespace {

const base::ContextKey<std::shared_ptr<McpAppCollector>> kMcpAppKey;

bool HasOversizedInlineData(const nlohmann::json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if ((key == "data" || key == "blob") && member.is_string() &&
          member.get_ref<const std::string&>().size() > kMaxMcpAppInlineDataBytes) {
        return true;
      }
      if (HasOversizedInlineData(member)) return true;
    }
  } else if (value.is_array()) {
    for (const nlohmann::json& element : value) {
      if (HasOversizedInlineData(element)) return true;
    }
  }
  return false;
}

bool IsDroppable(const nlohmann::json& item) {
  if (!item.is_object()) return false;
  if (HasOversizedInlineData(item)) return true;
  if (auto type = item.find("type"); type != item.end() && type->is_string()) {
    const auto& text = type->get_ref<const std::string&>();
    if (text == "audio" || text == "video") return true;
  }
  if (auto mime = item.find("mimeType"); mime != item.end() && mime->is_string()) {
    const auto& text = mime->get_ref<const std::string&>();
    if (text.starts_with("audio/") || text.starts_with("video/")) return true;
  }
  return false;
}

std::string CleanRawResult(std::string_view raw) {
  if (raw.empty()) return {};
  base::Result<nlohmann::json> parsed = base::ParseJson(raw);
  if (!parsed || !parsed->is_object()) return {};
  if (auto content = parsed->find("content"); content != parsed->end() && content->is_array()) {
    nlohmann::json kept = nlohmann::json::array();
    for (nlohmann::json& item : *content) {
      if (!IsDroppable(item)) kept.push_back(std::move(item));
    }
    *content = std::move(kept);
  }
  base::Result<std::string> encoded = base::EncodeJson(*parsed);
  return encoded ? std::move(*encoded) : std::string();
}

size_t EncodedSize(const McpAppResult& result) {
  base::Result<std::string> encoded = EncodeMcpAppResult(result);
  return encoded ? encoded->size() : kMaxMcpAppResultBytes + 1;
}

}  // namespace

base::Result<std::string> ValidateMcpAppCallResult(std::string_view raw) {
  if (raw.empty() || raw.size() > kMaxMcpAppResultBytes) {
    return base::Fail(
        base::Errorf("MCP App tool result is empty or exceeds {} bytes", kMaxMcpAppResultBytes));
  }
  base::Result<nlohmann::json> parsed = base::ParseJson(raw);
  if (!parsed || !parsed->is_object()) {
    return base::Fail(base::New("MCP App tool result is not a JSON object"));
  }
  auto content = parsed->find("content");
  if (content == parsed->end() || !content->is_array()) {
    return base::Fail(base::New("MCP App tool result has invalid content"));
  }
  return std::string(raw);
}

std::optional<McpAppResult> Sanitized(const McpAppResult& result) {
  if (base::TrimSpace(result.Server).empty() || base::TrimSpace(result.Tool).empty()) {
    return std::nullopt;
  }
  McpAppResult out;
  out.Server = result.Server;
  out.Tool = result.Tool;
  out.Generation = result.Generation;
  out.ResourceUri = result.ResourceUri;
  out.Csp = result.Csp;
  out.RawResult = CleanRawResult(result.RawResult);
  if (!result.Structured.empty() && base::ParseJson(result.Structured)) {
    out.Structured = result.Structured;
  }
  if (EncodedSize(out) <= kMaxMcpAppResultBytes) return out;
  std::string structured = std::move(out.Structured);
  out.Structured.clear();
  if (EncodedSize(out) <= kMaxMcpAppResultBytes) return out;
  out.RawResult.clear();
  out.Structured = std::move(structured);
  if (EncodedSize(out) <= kMaxMcpAppResultBytes) return out;
  out.Structured.clear();
  if (EncodedSize(out) <= kMaxMcpAppResultBytes) return out;
  out.Csp.clear();
  if (EncodedSize(out) <= kMaxMcpAppResultBytes) return out;
  return std::nullopt;
}

base::Result<std::string> EncodeMcpAppResult(const McpAppResult& result) {
  base::JsonWriter w;
  w.BeginObject()
      .Field("server", result.Server)
      .Field("tool", result.Tool)
      .Field("generation", result.Generation)
      .FieldOmitEmpty("resourceUri", result.ResourceUri);
  if (!result.Csp.empty()) {
    w.Key("csp").BeginObject();
    for (const auto& [directive, sources] : result.Csp) {
      w.Key(directive);
      if (sources.empty()) {
        w.Null();
      } else {
        w.Value(nlohmann::json(sources));
      }
    }
    w.EndObject();
  }
  w.RawFieldOmitEmpty("rawResult", result.RawResult)
      .RawFieldOmitEmpty("structured", result.Structured)
      .EndObject();
  return w.Finish();
}

void McpAppCollector::Store(McpAppResult result) {
  base::MutexLock lock(mu_);
  result_ = std::move(result);
}

std::optional<McpAppResult> McpAppCollector::Take() {
  base::MutexLock lock(mu_);
  std::optional<McpAppResult> taken = std::move(result_);
  result_.reset();
  return taken;
}

std::pair<base::Context, std::shared_ptr<McpAppCollector>> WithMcpAppCollector(
    const base::Context& ctx) {
  auto collector = std::make_shared<McpAppCollector>();
  return {base::WithValue(ctx, kMcpAppKey, collector), collector};
}

void CollectMcpAppResult(const base::Context& ctx, const McpAppResult& result) {
  const std::shared_ptr<McpAppCollector>* collector = ctx.Value(kMcpAppKey);
  if (collector == nullptr || *collector == nullptr) return;
  (*collector)->Store(result);
}

}  // namespace quillmar::tool
