#include "provider/registry.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/ranges.h>

#include "base/text.h"

namespace quillmar::provider {

void FactoryRegistry::Register(const std::string& kind, Factory factory) {
  if (factories_.contains(kind)) {
    std::fprintf(stderr, "provider: duplicate kind %s\n", kind.c_str());
    std::abort();
  }
  factories_.emplace(kind, std::move(factory));
}

std::vector<std::string> FactoryRegistry::Kinds() const {
  std::vector<std::string> kinds;
  for (const auto& [kind, factory] : factories_) kinds.push_back(kind);
  return kinds;
}

base::Result<ProviderPtr> FactoryRegistry::New(const std::string& kind,
                                               const Config& config) const {
  auto it = factories_.find(kind);
  if (it == factories_.end()) {
    return base::Failf("provider: unknown kind {} (registered: [{}])", base::Quote(kind),
                       fmt::join(Kinds(), " "));
  }
  base::Result<ProviderPtr> provider = it->second(config);
  if (!provider) return provider;
  if (*provider == nullptr) {
    return base::Failf("provider: factory {} returned nil provider", base::Quote(kind));
  }
  return provider;
}

FactoryRegistry& DefaultRegistry() {
  static FactoryRegistry registry;
  return registry;
}

void Register(const std::string& kind, Factory factory) {
  DefaultRegistry().Register(kind, std::move(factory));
}

base::Result<ProviderPtr> New(const std::string& kind, const Config& config) {
  return DefaultRegistry().New(kind, config);
}

}  // namespace quillmar::provider
