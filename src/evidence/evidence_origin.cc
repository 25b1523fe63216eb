#include "evidence/evidence_origin.h"

#include "evidence/named_paths.h"

namespace quillmar::evidence {

void ClassifyEvidenceOrigin(auditrecord::DelegationAudit& audit, std::string_view task_text,
                            const std::vector<std::string>& evidence_paths) {
  auto [hints, files] = SplitNamedPaths(NamedPaths(task_text));
  audit.ParentScopeHints = static_cast<int64_t>(hints.size());
  audit.ParentNamedFiles = static_cast<int64_t>(files.size());
  audit.EvidencePaths = static_cast<int64_t>(evidence_paths.size());
  audit.DiscoveredPaths = 0;
  for (const std::string& path : evidence_paths) {
    if (!UnderNamedPath(files, path)) ++audit.DiscoveredPaths;
  }
}

}  // namespace quillmar::evidence
