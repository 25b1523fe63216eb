#include "provider/static_resolver.h"

#include "base/text.h"

namespace quillmar::provider {

base::Result<ProviderPtr> StaticResolver::Resolve(const transcript::Selection& selection) const {
  std::string ref(base::TrimSpace(selection.Ref));
  if (ref.empty()) return base::Failf("provider selection ref is required");
  if (auto it = Providers.find(ref); it != Providers.end()) return it->second;
  for (const auto& [key, provider] : Providers) {
    if (key.starts_with(ref + "/") || key.ends_with("/" + ref)) return provider;
  }
  return base::Failf("unknown provider ref {}", base::Quote(ref));
}

base::Result<ProviderPtr> ResolveWith(const Resolver* resolver,
                                      const transcript::Selection& selection) {
  if (resolver == nullptr) return base::Failf("provider resolver is nil");
  return resolver->Resolve(selection);
}

std::vector<transcript::Descriptor> CatalogOf(const Resolver* resolver) {
  if (resolver == nullptr) return {};
  return resolver->Catalog();
}

}  // namespace quillmar::provider
