#include "agent/compaction/commit.h"

#include <fmt/format.h>

#include "agent/projection/fingerprint.h"
#include "agent/projection/pinned_revision.h"

namespace quillmar::agent::compaction {

projection::CompactionState SummaryProjectionState(const SummaryCommit& commit,
                                                   std::string_view prompt_cache_key,
                                                   base::WallTime now) {
  projection::CompactionState state;
  state.SchemaVersion = projection::kCompactionSchemaVersion;
  state.TranscriptVersion = commit.TranscriptVersion;
  state.Generation = commit.Generation + 1;
  state.PromptCacheKey = std::string(prompt_cache_key);
  state.UpdatedAt = now;

  projection::ContextProjection& p = state.Projection;
  p.Messages = commit.ProjectionMessages;
  p.TranscriptVersion = commit.TranscriptVersion;
  p.ProjectionVersion = commit.SourceProjectionVersion + 1;
  p.CoveredCount = commit.CoveredCount;
  p.CoveredPrefixHash = projection::CoveredPrefixHash(commit.Source, commit.CoveredCount);
  p.PinnedContextHash = projection::PinnedContextCoverageHash(commit.Source, commit.CoveredCount);
  p.SummaryHash = projection::SummaryContentHash(commit.SummaryText);
  p.SourceTokens = commit.SourceTokens;
  p.ProjectionTokens = commit.ProjectionTokens;
  p.ViewInputHash = commit.ViewInputHash;
  p.ViewOutputHash = commit.ViewOutputHash;
  p.CreatedAt = now;

  const int64_t saved = commit.SourceTokens - commit.ProjectionTokens;
  state.LastReceipt = projection::ContextMaintenanceReceipt{
      .OperationId = fmt::format("summary-{}-{}", p.ProjectionVersion, commit.ViewOutputHash),
      .Status = std::string(kStatusApplied),
      .Action = std::string(kActionSummary),
      .Trigger = commit.Trigger,
      .SourceProjection = commit.SourceProjectionVersion,
      .ProjectionVersion = p.ProjectionVersion,
      .CoveredCount = commit.CoveredCount,
      .CoveredPrefixHash = p.CoveredPrefixHash,
      .InputHash = commit.ViewInputHash,
      .OutputHash = commit.ViewOutputHash,
      .InputTokens = commit.SourceTokens,
      .ResultTokens = commit.ProjectionTokens,
      .SavedTokens = saved > 0 ? saved : 0,
      .SummaryHash = p.SummaryHash,
      .CacheBreak = true,
      .CreatedAt = now,
  };
  return state;
}

base::Result<projection::CompactionState> CommitSummaryProjection(MaintenanceOutcomes& outcomes,
                                                                  const SummaryCommit& commit) {
  projection::ProjectionBinding& binding = outcomes.Binding();
  // Built before the compaction lock: reading the key takes it briefly.
  projection::CompactionState next =
      SummaryProjectionState(commit, binding.CurrentPromptCacheKey(), outcomes.Clock().Now());
  const std::string source_hash =
      projection::CoveredPrefixHash(commit.Source, static_cast<int64_t>(commit.Source.size()));

  bool moved = false;
  auto installed = binding.ChangeState(
      [&](const projection::CompactionState& current,
          const std::string&) -> base::Result<std::optional<projection::CompactionState>> {
        std::shared_ptr<session::Session> session = binding.CurrentSession();
        session::VersionedSnapshot snapshot;
        if (session != nullptr) snapshot = session->SnapshotWithVersion();
        const bool unchanged =
            session != nullptr && snapshot.Version == commit.TranscriptVersion &&
            snapshot.Messages.size() == commit.Source.size() &&
            projection::CoveredPrefixHash(snapshot.Messages,
                                          static_cast<int64_t>(snapshot.Messages.size())) ==
                source_hash &&
            current.Projection.ProjectionVersion == commit.SourceProjectionVersion &&
            current.Generation == commit.Generation;
        if (!unchanged) {
          moved = true;
          return base::Fail(kErrCompressConversationChanged);
        }
        return std::optional<projection::CompactionState>(next);
      },
      /*applied=*/true);
  if (!installed) {
    if (moved || base::Is(installed.error(), kErrCompressConversationChanged)) {
      return base::Fail(installed.error());
    }
    return base::Fail(base::Wrap(installed.error(), "persist projection"));
  }
  if (commit.TurnCreatedAt != 0 && commit.Trigger != kTriggerManual) {
    outcomes.Progress().LastTurn.store(commit.TurnCreatedAt);
  }
  outcomes.Emit(*next.LastReceipt);
  return std::move(**installed);
}

}  // namespace quillmar::agent::compaction
