#include "tool/mcp_binding.h"

#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "tool/capabilities.h"

namespace quillmar::tool {

std::optional<McpBinding> McpBindingOf(const Tool& tool) {
  const auto* metadata = As<McpMetadata>(tool);
  if (metadata == nullptr) return std::nullopt;
  McpBinding binding;
  binding.Server = base::TrimSpace(metadata->McpServerName());
  binding.RawName = base::TrimSpace(metadata->McpRawToolName());
  if (binding.Server.empty() || binding.RawName.empty()) return std::nullopt;
  binding.VisibleName = binding.RawName;
  if (const auto* visible = As<McpVisibleMetadata>(tool)) {
    std::string name(base::TrimSpace(visible->McpVisibleToolName()));
    if (!name.empty()) binding.VisibleName = std::move(name);
  }
  if (const auto* package = As<McpPackageMetadata>(tool)) {
    binding.Package = base::TrimSpace(package->McpPackageName());
  }
  binding.CallableName = tool.Name();
  binding.CapabilityId = "mcp-tool:" + binding.Server + "/" + binding.RawName;
  return binding;
}

std::string PortableMcpPart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    base::DecodedRune rune = base::DecodeRune(text);
    char c = text.front();
    bool keep =
        rune.Size == 1 && !rune.Invalid() && (base::IsAsciiAlnum(c) || c == '_' || c == '-');
    out += keep ? c : '_';
    text.remove_prefix(rune.Size);
  }
  return out;
}

std::vector<std::string> McpBindingAliases(const McpBinding& b) {
  const std::string server = PortableMcpPart(b.Server);
  const std::string raw = PortableMcpPart(b.RawName);
  const std::string visible = PortableMcpPart(b.VisibleName);
  std::vector<std::string> aliases = {
      b.RawName,
      b.VisibleName,
      b.Server + "/" + b.RawName,
      b.Server + "/" + b.VisibleName,
      b.CapabilityId,
      "mcp-tool:" + b.Server + "/" + b.VisibleName,
      "mcp__" + server + "__" + raw,
      "mcp__" + server + "__" + visible,
  };
  if (!b.Package.empty()) {
    const std::string plugin = "mcp__plugin_" + PortableMcpPart(b.Package) + "_" + server + "__";
    aliases.push_back(plugin + raw);
    aliases.push_back(plugin + visible);
  }
  return aliases;
}

std::optional<McpNameParts> SplitMcpName(std::string_view name) {
  constexpr std::string_view kPrefix = "mcp__";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  size_t split = rest.find("__");
  if (split == std::string_view::npos) return std::nullopt;
  McpNameParts parts{std::string(rest.substr(0, split)), std::string(rest.substr(split + 2))};
  if (parts.Server.empty() || parts.Tool.empty()) return std::nullopt;
  return parts;
}

}  // namespace quillmar::tool
