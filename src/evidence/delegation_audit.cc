#include "evidence/delegation_audit.h"

#include "evidence/named_paths.h"

namespace quillmar::evidence {

void DelegationAudit::ClassifyEvidenceOrigin(std::string_view task_text,
                                             const std::vector<std::string>& evidence_paths) {
  auto [hints, files] = SplitNamedPaths(NamedPaths(task_text));
  ParentScopeHints = static_cast<int64_t>(hints.size());
  ParentNamedFiles = static_cast<int64_t>(files.size());
  EvidencePaths = static_cast<int64_t>(evidence_paths.size());
  DiscoveredPaths = 0;
  for (const std::string& path : evidence_paths) {
    if (!UnderNamedPath(files, path)) ++DiscoveredPaths;
  }
}

}  // namespace quillmar::evidence
