#include "provider/native_tool_search.h"

#include <atomic>
#include <set>

#include "provider/url_parts.h"

namespace quillmar::provider {

namespace {

std::atomic<bool> native_tool_search_switch{false};

}  // namespace

void SetNativeToolSearchSwitch(bool on) { native_tool_search_switch.store(on); }

bool NativeToolSearchSwitch() { return native_tool_search_switch.load(); }

bool NativeToolSearchEnabled(const Provider* provider) {
  if (!NativeToolSearchSwitch() || provider == nullptr) return false;
  return provider->Capabilities().NativeToolSearchAvailable;
}

std::vector<ToolSchema> ApplyNativeToolSearch(std::vector<ToolSchema> tools,
                                              const std::vector<ToolSchema>& deferred,
                                              const Provider* provider) {
  if (deferred.empty() || !NativeToolSearchEnabled(provider)) return tools;
  std::set<std::string, std::less<>> names;
  for (const ToolSchema& tool : tools) names.insert(tool.Name);
  for (const ToolSchema& schema : deferred) {
    if (!names.insert(schema.Name).second) continue;
    tools.push_back(schema);
    tools.back().Deferred = true;
  }
  return tools;
}

bool IsFirstPartyOpenAi(std::string_view url) {
  return detail::HostMatches(url, "openai.com", {"api.openai.com"});
}

bool IsFirstPartyAnthropic(std::string_view url) {
  return detail::HostMatches(url, "anthropic.com", {"api.anthropic.com"});
}

}  // namespace quillmar::provider
