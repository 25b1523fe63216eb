#include "tool/registry.h"

#include <algorithm>

#include "base/mutex.h"
#include "base/text.h"
#include "tool/capabilities.h"
#include "transcript/tool_schema.h"

namespace quillmar::tool {
namespace {

transcript::ToolSchema SchemaOf(const Tool& tool, std::string canonical) {
  return transcript::ToolSchema{
      .Name = tool.Name(), .Description = tool.Description(), .Parameters = std::move(canonical)};
}

void SortByName(std::vector<transcript::ToolSchema>& schemas) {
  std::ranges::sort(schemas, {}, &transcript::ToolSchema::Name);
}

}  // namespace

void Registry::Add(ToolPtr tool) {
  if (tool == nullptr) return;
  base::WriterMutexLock lock(mu_);
  std::string name = tool->Name();
  for (const std::string& prefix : suspended_) {
    if (name.starts_with(prefix)) return;
  }
  if (!tools_.contains(name)) order_.push_back(name);
  canon_[name] = transcript::CanonicalizeSchema(tool->Schema());
  tools_[name] = std::move(tool);
  schema_rev_.fetch_add(1, std::memory_order_acq_rel);
}

ToolPtr Registry::Get(std::string_view name) const {
  base::ReaderMutexLock lock(mu_);
  auto it = tools_.find(std::string(name));
  return it == tools_.end() ? nullptr : it->second;
}

size_t Registry::Len() const {
  base::ReaderMutexLock lock(mu_);
  return order_.size();
}

std::vector<std::string> Registry::Names() const {
  base::ReaderMutexLock lock(mu_);
  return order_;
}

size_t Registry::RemoveLocked(std::string_view prefix) {
  size_t removed = std::erase_if(order_, [&](const std::string& name) REQUIRES(mu_) {
    if (!name.starts_with(prefix)) return false;
    tools_.erase(name);
    canon_.erase(name);
    return true;
  });
  if (removed > 0) schema_rev_.fetch_add(1, std::memory_order_acq_rel);
  return removed;
}

size_t Registry::RemovePrefix(std::string_view prefix) {
  base::WriterMutexLock lock(mu_);
  return RemoveLocked(prefix);
}

size_t Registry::SuspendPrefix(std::string_view prefix) {
  base::WriterMutexLock lock(mu_);
  suspended_.emplace(prefix);
  return RemoveLocked(prefix);
}

void Registry::ResumePrefix(std::string_view prefix) {
  base::WriterMutexLock lock(mu_);
  if (auto it = suspended_.find(prefix); it != suspended_.end()) suspended_.erase(it);
}

void Registry::SetProviderVisibleTools(std::optional<std::vector<std::string>> names) {
  base::WriterMutexLock lock(mu_);
  if (!names) {
    if (provider_visible_) {
      provider_visible_.reset();
      schema_rev_.fetch_add(1, std::memory_order_acq_rel);
    }
    return;
  }
  std::set<std::string, std::less<>> next;
  for (const std::string& name : *names) {
    std::string_view trimmed = base::TrimSpace(name);
    if (!trimmed.empty()) next.emplace(trimmed);
  }
  bool changed = !provider_visible_ || *provider_visible_ != next;
  provider_visible_ = std::move(next);
  if (changed) schema_rev_.fetch_add(1, std::memory_order_acq_rel);
}

bool Registry::ProviderVisible(std::string_view name) const {
  base::ReaderMutexLock lock(mu_);
  return !provider_visible_ || provider_visible_->contains(base::TrimSpace(name));
}

std::vector<transcript::ToolSchema> Registry::Schemas() const {
  base::ReaderMutexLock lock(mu_);
  std::vector<transcript::ToolSchema> schemas;
  for (const std::string& name : order_) {
    if (provider_visible_ && !provider_visible_->contains(name)) continue;
    schemas.push_back(SchemaOf(*tools_.at(name), canon_.at(name)));
  }
  SortByName(schemas);
  return schemas;
}

std::vector<transcript::ToolSchema> Registry::SchemasForContext(const base::Context& ctx) const {
  std::vector<std::pair<ToolPtr, std::string>> copied;
  {
    base::ReaderMutexLock lock(mu_);
    copied.reserve(order_.size());
    for (const std::string& name : order_) copied.emplace_back(tools_.at(name), canon_.at(name));
  }
  // The tools' own answers are asked outside the lock: a tool may consult
  // state of its own that takes other locks.
  std::vector<transcript::ToolSchema> schemas;
  for (auto& [tool, canonical] : copied) {
    if (const auto* contextual = As<ContextualTool>(*tool);
        contextual != nullptr && !contextual->ProviderVisible(ctx)) {
      continue;
    }
    schemas.push_back(SchemaOf(*tool, std::move(canonical)));
  }
  SortByName(schemas);
  return schemas;
}

std::vector<ContractEntry> Registry::Entries(bool offered_only) const {
  std::vector<std::pair<ToolPtr, std::string>> copied;
  {
    base::ReaderMutexLock lock(mu_);
    for (const std::string& name : order_) {
      if (offered_only && provider_visible_ && !provider_visible_->contains(name)) continue;
      copied.emplace_back(tools_.at(name), canon_.at(name));
    }
  }
  std::vector<ContractEntry> entries;
  entries.reserve(copied.size());
  for (auto& [tool, canonical] : copied) {
    entries.push_back(ContractEntry{
        .Name = tool->Name(),
        .Description = std::string(base::TrimSpace(tool->Description())),
        .ReadOnly = tool->ReadOnly(),
        .Schema = canonical.empty() ? transcript::CanonicalizeSchema(tool->Schema())
                                    : std::move(canonical),
    });
  }
  std::ranges::sort(entries, {}, &ContractEntry::Name);
  return entries;
}

std::vector<ContractEntry> Registry::ContractEntries() const { return Entries(true); }

std::vector<ContractEntry> Registry::AllContractEntries() const { return Entries(false); }

std::vector<McpBinding> Registry::McpBindings() const {
  base::ReaderMutexLock lock(mu_);
  std::vector<McpBinding> bindings;
  for (const std::string& name : order_) {
    if (std::optional<McpBinding> binding = McpBindingOf(*tools_.at(name))) {
      bindings.push_back(std::move(*binding));
    }
  }
  std::ranges::sort(bindings, {}, &McpBinding::CallableName);
  return bindings;
}

NameResolution Registry::ResolveCall(std::string_view name) const {
  base::ReaderMutexLock lock(mu_);
  if (auto it = tools_.find(std::string(name)); it != tools_.end()) {
    return NameResolution{.Tool = it->second, .Name = it->first};
  }
  std::vector<std::string> matches;
  for (const std::string& registered : order_) {
    std::optional<McpBinding> binding = McpBindingOf(*tools_.at(registered));
    if (!binding) continue;
    std::vector<std::string> aliases = McpBindingAliases(*binding);
    if (std::ranges::find(aliases, name) != aliases.end()) matches.push_back(registered);
  }
  if (matches.size() == 1) {
    return NameResolution{.Tool = tools_.at(matches.front()), .Name = matches.front()};
  }
  if (matches.size() > 1) {
    std::ranges::sort(matches);
    return NameResolution{.Candidates = std::move(matches)};
  }
  return {};
}

}  // namespace quillmar::tool
