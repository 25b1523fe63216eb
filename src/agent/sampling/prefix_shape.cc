#include "agent/sampling/prefix_shape.h"

#include <algorithm>
#include <tuple>

#include "base/crypto.h"

namespace quillmar::agent::sampling {

std::string ShortHash(const nlohmann::json& value) {
  std::string text;
  try {
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    text.clear();  // a value that cannot be encoded hashes as empty input
  }
  const base::Sha256Digest digest = base::Sha256(text);
  return base::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

std::string SystemPrompt(std::span<const transcript::Message> messages) {
  std::string out;
  bool first = true;
  for (const transcript::Message& message : messages) {
    if (message.Role != transcript::kRoleSystem) continue;
    if (!first) out += '\n';
    out += message.Content;
    first = false;
  }
  return out;
}

std::vector<transcript::ToolSchema> NormalizeToolSchemas(
    std::vector<transcript::ToolSchema> schemas) {
  std::stable_sort(schemas.begin(), schemas.end(),
                   [](const transcript::ToolSchema& a, const transcript::ToolSchema& b) {
                     return std::tie(a.Name, a.Description, a.Parameters) <
                            std::tie(b.Name, b.Description, b.Parameters);
                   });
  return schemas;
}

namespace {

std::string ToolsJson(const std::vector<transcript::ToolSchema>& tools) {
  nlohmann::json array = nlohmann::json::array();
  for (const transcript::ToolSchema& tool : NormalizeToolSchemas(tools)) {
    nlohmann::json entry = nlohmann::json::object();
    entry["name"] = tool.Name;
    entry["description"] = tool.Description;
    entry["parameters"] = tool.Parameters;  // the bytes, as text: equal bytes, equal hash
    array.push_back(std::move(entry));
  }
  try {
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

}  // namespace

PrefixShape CaptureShape(std::string_view system_prompt,
                         const std::vector<transcript::ToolSchema>& tools,
                         int64_t rewrite_version) {
  const std::string tools_json = ToolsJson(tools);
  PrefixShape shape;
  shape.SystemHash = ShortHash(std::string(system_prompt));
  shape.ToolsHash = ShortHash(tools_json);
  shape.PrefixHash =
      ShortHash(nlohmann::json{{"system", std::string(system_prompt)}, {"tools", tools_json}});
  shape.LogRewriteVersion = rewrite_version;
  shape.ToolSchemaTokens = static_cast<int64_t>(tools_json.size() / 4);
  return shape;
}

PrefixShape WithSessionContextDigest(PrefixShape shape, std::string_view digest) {
  if (digest.empty()) return shape;
  shape.SessionContextDigest = std::string(digest);
  shape.PrefixHash = ShortHash(
      nlohmann::json{{"session_context", std::string(digest)}, {"stable", shape.PrefixHash}});
  return shape;
}

event::CacheDiagnostics CompareShape(const std::optional<transcript::Usage>& usage,
                                     const std::vector<std::string>& extra_reasons,
                                     const PrefixShape& previous, const PrefixShape& current) {
  event::CacheDiagnostics out;
  if (!previous.SystemHash.empty() && previous.SystemHash != current.SystemHash) {
    out.PrefixChangeReasons.emplace_back("system");
  }
  if (!previous.ToolsHash.empty() && previous.ToolsHash != current.ToolsHash) {
    out.PrefixChangeReasons.emplace_back("tools");
  }
  if (previous.SessionContextDigest != current.SessionContextDigest) {
    out.PrefixChangeReasons.emplace_back("session_context");
  }
  out.PrefixChangeReasons.insert(out.PrefixChangeReasons.end(), extra_reasons.begin(),
                                 extra_reasons.end());
  out.PrefixChanged = !out.PrefixChangeReasons.empty();
  out.PrefixHash = current.PrefixHash;
  out.SystemHash = current.SystemHash;
  out.ToolsHash = current.ToolsHash;
  out.LogRewriteVersion = current.LogRewriteVersion;
  out.ToolSchemaTokens = current.ToolSchemaTokens;
  if (usage) {
    out.CacheMissTokens = usage->CacheMissTokens;
    out.CacheHitTokens = usage->CacheHitTokens;
  }
  return out;
}

}  // namespace quillmar::agent::sampling
