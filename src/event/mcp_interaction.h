// An MCP server's interactive request, carried to the user as an event of
// kind "mcp_interaction".
#pragma once

#include <string>

namespace quillmar::event {

// An MCP server's interactive request (kind "mcp_interaction").
struct McpInteraction {
  std::string ID;  // the prompt's id
  std::string Server;
  std::string Mode;
  std::string Message;
  std::string RequestedSchema;  // JSON text carried verbatim; empty means absent
  std::string URL;
  std::string ElicitationId;

  bool operator==(const McpInteraction&) const = default;
};

}  // namespace quillmar::event
