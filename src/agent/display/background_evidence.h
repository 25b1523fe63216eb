// Receipts of background sub-agent runs travel from the finished job into
// the parent session's evidence ledger: the job publishes them when it
// ends, each later turn of the parent leases what is pending at its start,
// and only a turn that ends well commits the lease, so a failed or paused
// turn leaves the evidence to be offered again.
#pragma once

#include <string_view>

#include "base/context.h"
#include "evidence/ledger.h"
#include "jobs/manager.h"

namespace quillmar::agent::display {

// On the job's side, when a background run ends: hands the run's receipts
// and the trimmed workspace root to the job of ctx. Nothing without a ledger.
void PublishBackgroundEvidence(const base::Context& ctx, const evidence::Ledger* ledger,
                               std::string_view workspace_root);
// On the parent's side, at a turn's start after the turn's evidence was
// reset: merges every finished, not yet committed job of the session of ctx
// into ledger once. Nothing without a ledger or a manager, or in plan mode.
void LeasePendingBackgroundEvidence(const base::Context& ctx, evidence::Ledger* ledger,
                                    jobs::Manager* manager, bool plan_mode);
// After a turn that returned without an error: commits every lease noted in
// ledger, so the jobs' evidence is not offered again.
void CommitBackgroundEvidence(evidence::Ledger* ledger, jobs::Manager* manager);

}  // namespace quillmar::agent::display
