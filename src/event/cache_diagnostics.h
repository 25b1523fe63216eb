// Prompt-cache facts of one model call (kind "usage"): prefix hashes, cache
// token counts and what the session context contributed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::event {

struct SessionContextSectionDiagnostics {
  std::string Digest;
  int64_t Chars = 0;

  bool operator==(const SessionContextSectionDiagnostics&) const = default;
};

struct SessionContextDiagnostics {
  int64_t Version = 0;
  std::string Digest;
  std::string TargetRole;
  std::vector<std::string> Reasons;
  SessionContextSectionDiagnostics Environment;
  SessionContextSectionDiagnostics Workspace;
  SessionContextSectionDiagnostics BackgroundMemory;
  SessionContextSectionDiagnostics SkillsCatalog;

  bool operator==(const SessionContextDiagnostics&) const = default;
};

// Prompt-cache facts of one model call (kind "usage").
struct CacheDiagnostics {
  std::string PrefixHash;
  bool PrefixChanged = false;
  std::vector<std::string> PrefixChangeReasons;
  std::string SystemHash;
  std::string ToolsHash;
  int64_t LogRewriteVersion = 0;
  int64_t ToolSchemaTokens = 0;
  int64_t CacheMissTokens = 0;
  int64_t CacheHitTokens = 0;
  std::optional<SessionContextDiagnostics> SessionContext;

  bool operator==(const CacheDiagnostics&) const = default;
};

}  // namespace quillmar::event
