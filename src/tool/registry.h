// The ordered table of the tools one agent can call, keyed by name. It keeps
// each tool's schema in canonical form, can drop or suspend whole groups of
// tools by name prefix (an MCP server's tools share "mcp__<server>__"), can
// restrict which tools are offered to the model provider, and counts a
// schema revision so that callers know when an offered list is stale. It
// also resolves the many names under which a model may call an MCP tool.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/shared_mutex.h"
#include "base/thread_annotations.h"
#include "tool/mcp_binding.h"
#include "tool/tool.h"
#include "transcript/tool_schema.h"

namespace quillmar::tool {

// One published row of the tool list.
struct ContractEntry {
  std::string Name;
  std::string Description;  // trimmed
  bool ReadOnly = false;
  std::string Schema;  // canonical

  bool operator==(const ContractEntry&) const = default;
};

// The answer of ResolveCall: the tool and its registered name, or neither
// and, when an alias fits several tools, their registered names.
struct NameResolution {
  ToolPtr Tool;
  std::string Name;
  std::vector<std::string> Candidates;  // sorted; set only when ambiguous
};

// Safe for concurrent use. Lists handed out are sorted by name in
// ascending byte order; the registry itself keeps registration order.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Adds the tool under its Name, or replaces the tool of that name in
  // place. Ignored (silently) when the name begins with a suspended prefix.
  // Bumps the revision.
  void Add(ToolPtr tool);
  ToolPtr Get(std::string_view name) const;
  size_t Len() const;
  // Every registered name in registration order, offered or not.
  std::vector<std::string> Names() const;
  std::vector<std::string> AllNames() const { return Names(); }
  // Raised by every change to what is offered.
  uint64_t SchemaRevision() const { return schema_rev_.load(std::memory_order_acquire); }

  // Removes every tool whose name begins with prefix (an empty prefix
  // removes all) and returns how many; bumps the revision when above 0.
  size_t RemovePrefix(std::string_view prefix);
  // RemovePrefix, and from now on Add ignores names with that prefix.
  size_t SuspendPrefix(std::string_view prefix);
  // Add accepts the prefix again; removed tools are not restored and the
  // revision does not change.
  void ResumePrefix(std::string_view prefix);

  // None lifts the restriction; a list (even an empty one) offers only its
  // names, trimmed, blanks dropped. Bumps the revision when the offered set
  // changes.
  void SetProviderVisibleTools(std::optional<std::vector<std::string>> names);
  // True without a restriction; else whether the trimmed name is offered.
  bool ProviderVisible(std::string_view name) const;
  // The offered tools' schemas, sorted by name.
  std::vector<transcript::ToolSchema> Schemas() const;
  // Every tool's schema except those of ContextualTools that hide in ctx;
  // ignores the provider-visible restriction.
  std::vector<transcript::ToolSchema> SchemasForContext(const base::Context& ctx) const;
  // Rows of the offered tools, and of all tools, sorted by name.
  std::vector<ContractEntry> ContractEntries() const;
  std::vector<ContractEntry> AllContractEntries() const;

  // The binding of every registered MCP-backed tool, sorted by callable name.
  std::vector<McpBinding> McpBindings() const;
  // The tool registered under name, else the one tool that has name as an
  // MCP alias; several such tools make the call ambiguous.
  NameResolution ResolveCall(std::string_view name) const;

 private:
  size_t RemoveLocked(std::string_view prefix) REQUIRES(mu_);
  std::vector<ContractEntry> Entries(bool offered_only) const;

  // Guards every member below except schema_rev_.
  mutable base::SharedMutex mu_;
  std::unordered_map<std::string, ToolPtr> tools_ GUARDED_BY(mu_);
  std::vector<std::string> order_ GUARDED_BY(mu_);  // each name of tools_ once
  std::unordered_map<std::string, std::string> canon_ GUARDED_BY(mu_);
  std::set<std::string, std::less<>> suspended_ GUARDED_BY(mu_);
  std::optional<std::set<std::string, std::less<>>> provider_visible_ GUARDED_BY(mu_);

  std::atomic<uint64_t> schema_rev_{0};
};

}  // namespace quillmar::tool
