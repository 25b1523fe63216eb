// The names under which a model may call an MCP-backed tool: the binding of
// a tool to its server, and the aliases derived from it ("mcp__server__tool",
// "server/tool", "mcp-tool:server/tool", the bare tool name and the plugin
// form).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/tool.h"

namespace quillmar::tool {

// How one MCP-backed tool is registered.
struct McpBinding {
  std::string Package;  // plugin package, or empty
  std::string Server;
  std::string RawName;       // the tool's name on the server
  std::string VisibleName;   // the name it is shown under
  std::string CallableName;  // its name in the registry
  std::string CapabilityId;  // "mcp-tool:" + server + "/" + raw name

  bool operator==(const McpBinding&) const = default;
};

// The binding of a tool that is an McpMetadata with a server and raw name
// that are not blank; none otherwise.
std::optional<McpBinding> McpBindingOf(const Tool& tool);

// Every character other than ASCII letters, digits, "_" and "-" replaced by
// one "_" (a multi-byte character or an invalid byte becomes one "_").
std::string PortableMcpPart(std::string_view text);

// The names a binding answers to besides its registered name, in a fixed
// order; duplicates are possible and harmless.
std::vector<std::string> McpBindingAliases(const McpBinding& binding);

struct McpNameParts {
  std::string Server;
  std::string Tool;

  bool operator==(const McpNameParts&) const = default;
};

// "mcp__<server>__<tool>" split at the first "__" after the prefix; none
// unless both parts are non-empty. The tool part may contain "__".
std::optional<McpNameParts> SplitMcpName(std::string_view name);

}  // namespace quillmar::tool
