#include "agent/display/background_evidence.h"

#include <string>

#include "base/text.h"

namespace quillmar::agent::display {

void PublishBackgroundEvidence(const base::Context& ctx, const evidence::Ledger* ledger,
                               std::string_view workspace_root) {
  if (ledger == nullptr) return;
  const evidence::ChildEvidenceSummary summary = ledger->Summary();
  jobs::PublishEvidence(ctx, summary.Receipts, base::TrimSpace(workspace_root));
}

void LeasePendingBackgroundEvidence(const base::Context& ctx, evidence::Ledger* ledger,
                                    jobs::Manager* manager, bool plan_mode) {
  if (ledger == nullptr || manager == nullptr || plan_mode) return;
  const std::string session = jobs::SessionFromContext(ctx);
  for (const std::string& id : manager->PendingEvidenceJobIdsForSession(session)) {
    // A job that still runs has nothing to lease yet; it is offered again at
    // the first turn start after it finished.
    std::optional<evidence::ChildEvidenceSummary> summary =
        manager->TryLeaseEvidenceForSession(session, id);
    if (!summary) continue;
    // The lease is noted once per job, so a job whose evidence was leased by
    // an earlier, unsuccessful turn of this run is not merged twice.
    if (!ledger->NoteBackgroundLease(session, id)) continue;
    ledger->MergeChild(*summary);
  }
}

void CommitBackgroundEvidence(evidence::Ledger* ledger, jobs::Manager* manager) {
  if (ledger == nullptr || manager == nullptr) return;
  for (const evidence::BackgroundLease& lease : ledger->BackgroundLeases()) {
    manager->CommitEvidenceForSession(lease.Session, lease.JobId);
  }
}

}  // namespace quillmar::agent::display
