// Where a delegated child's evidence came from relative to what its parent
// named, recorded in the delegation's audit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "auditrecord/delegation_audit.h"

namespace quillmar::evidence {

// Sets the audit's ParentScopeHints, ParentNamedFiles, EvidencePaths and
// DiscoveredPaths from the parent's task text and the paths the child's
// successful receipts touched.
void ClassifyEvidenceOrigin(auditrecord::DelegationAudit& audit, std::string_view task_text,
                            const std::vector<std::string>& evidence_paths);

}  // namespace quillmar::evidence
