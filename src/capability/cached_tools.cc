#include "capability/cached_tools.h"

#include <string>

#include "base/text.h"

namespace quillmar::capability {

CachedToolLists LoadCachedToolsForSpecs(const std::vector<ServerSpec>& specs,
                                        std::string_view profile, const SchemaCacheReader& cache) {
  const bool core = profile != kHostProfileInteractive && profile != kHostProfileDesktopApps;
  CachedToolLists out;
  for (const ServerSpec& spec : specs) {
    std::string name(base::TrimSpace(spec.Name));
    if (name.empty()) continue;
    if (core) {
      std::optional<SchemaCacheReader::AnyKey> found =
          cache.LoadAny(spec.Name, spec.SchemaCacheKey);
      if (!found || found->Tools.empty()) continue;
      out.Tools[name] = std::move(found->Tools);
      out.Fresh[name] = found->KeyMatches;
    } else {
      std::optional<std::vector<CachedTool>> found = cache.LoadForProfile(profile, spec);
      if (!found || found->empty()) continue;
      out.Tools[name] = std::move(*found);
      out.Fresh[name] = true;
    }
  }
  return out;
}

}  // namespace quillmar::capability
