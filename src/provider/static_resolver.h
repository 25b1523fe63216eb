// A resolver backed by a fixed table of references to providers. Not
// changed after construction, so it may be used from several tasks.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "provider/provider.h"

namespace quillmar::provider {

// A resolver over a fixed catalog and a fixed set of providers.
class StaticResolver : public Resolver {
 public:
  StaticResolver() = default;
  StaticResolver(std::vector<transcript::Descriptor> descriptors,
                 std::map<std::string, ProviderPtr> providers)
      : Descriptors(std::move(descriptors)), Providers(std::move(providers)) {}

  // A copy of Descriptors.
  std::vector<transcript::Descriptor> Catalog() const override { return Descriptors; }
  // An exact key first; otherwise the first key in ascending byte order that
  // is "<ref>/..." or ".../<ref>". The selection's effort is not used.
  [[nodiscard]] base::Result<ProviderPtr> Resolve(
      const transcript::Selection& selection) const override;

  std::vector<transcript::Descriptor> Descriptors;
  // Ordered, so that a reference matching several keys always resolves the same way.
  std::map<std::string, ProviderPtr> Providers;
};

// Resolve on a resolver that may be absent ("provider resolver is nil").
[[nodiscard]] base::Result<ProviderPtr> ResolveWith(const Resolver* resolver,
                                                    const transcript::Selection& selection);
// Catalog of a resolver that may be absent (empty).
std::vector<transcript::Descriptor> CatalogOf(const Resolver* resolver);

}  // namespace quillmar::provider
