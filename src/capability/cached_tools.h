// The cached MCP tool lists a catalog starts from, before any server is
// connected. The MCP host owns the cache files; it answers through
// SchemaCacheReader, and the runtime assembly calls LoadCachedToolsForSpecs
// once per session.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capability/catalog.h"

namespace quillmar::capability {

inline constexpr std::string_view kHostProfileCore = "core-v1";
inline constexpr std::string_view kHostProfileInteractive = "interactive-v1";
inline constexpr std::string_view kHostProfileDesktopApps = "desktop-apps-2026-01-26-v1";

// One declared server: its name and the key of its current configuration in
// the tool-schema cache.
struct ServerSpec {
  std::string Name;
  std::string SchemaCacheKey;
};

// The MCP host's tool-schema cache.
class SchemaCacheReader {
 public:
  virtual ~SchemaCacheReader() = default;

  struct AnyKey {
    std::vector<CachedTool> Tools;  // invalid tools removed
    bool KeyMatches = false;        // the stored key equals the key asked with
  };
  // The server's core-profile cache, whatever configuration it was made for;
  // none when missing, unreadable or of another format.
  virtual std::optional<AnyKey> LoadAny(std::string_view server, std::string_view key) const = 0;
  // The profile's cache of the server, only when its profile and key match.
  virtual std::optional<std::vector<CachedTool>> LoadForProfile(std::string_view profile,
                                                                const ServerSpec& spec) const = 0;
};

struct CachedToolLists {
  ServerTools Tools;                               // server to its cached tools
  std::map<std::string, bool, std::less<>> Fresh;  // made for the current configuration
};

// The cached tool lists of the servers under a host profile ("core-v1" for
// any profile other than the two others, the empty one included). A server
// without a usable cache of at least one tool is absent from both maps.
CachedToolLists LoadCachedToolsForSpecs(const std::vector<ServerSpec>& specs,
                                        std::string_view profile, const SchemaCacheReader& cache);

}  // namespace quillmar::capability
