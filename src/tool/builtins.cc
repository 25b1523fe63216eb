#include "tool/builtins.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace quillmar::tool {
namespace {

// Written only during single-threaded start-up.
std::map<std::string, ToolPtr, std::less<>>& Table() {
  static std::map<std::string, ToolPtr, std::less<>> table;
  return table;
}

}  // namespace

void RegisterBuiltin(ToolPtr tool) {
  std::string name = tool->Name();
  if (!Table().emplace(name, std::move(tool)).second) {
    std::fprintf(stderr, "tool: duplicate built-in %s\n", name.c_str());
    std::abort();
  }
}

ToolPtr LookupBuiltin(std::string_view name) {
  auto it = Table().find(name);
  return it == Table().end() ? nullptr : it->second;
}

std::vector<ToolPtr> Builtins() {
  std::vector<ToolPtr> tools;
  tools.reserve(Table().size());
  for (const auto& [name, tool] : Table()) tools.push_back(tool);
  return tools;
}

}  // namespace quillmar::tool
