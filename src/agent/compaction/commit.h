// The one place where a summary compaction becomes real: it proves that
// neither the conversation nor the compaction state moved while the
// summary was being written, then installs the new projection and writes
// it to the sidecar as one step, so that memory and disk hold either the
// old projection or the new one. The transcript itself is never changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/compaction/maintenance.h"
#include "agent/projection/compaction_state.h"
#include "base/clock.h"
#include "base/result.h"
#include "transcript/message.h"

namespace quillmar::agent::compaction {

struct SummaryCommit {
  // The transcript snapshot the compaction started from, and its version.
  std::vector<transcript::Message> Source;
  uint64_t TranscriptVersion = 0;
  // What stands in for the first CoveredCount transcript messages.
  std::vector<transcript::Message> ProjectionMessages;
  // Of the compaction state the compaction started from.
  uint64_t SourceProjectionVersion = 0;
  uint64_t Generation = 0;
  // Creation time of the active turn's user message; 0 outside a turn.
  int64_t TurnCreatedAt = 0;
  std::string Trigger;
  std::string SummaryText;
  // Provider-visible fingerprints of the visible context before, and of
  // the candidate after.
  std::string ViewInputHash;
  std::string ViewOutputHash;
  int64_t SourceTokens = 0;
  int64_t ProjectionTokens = 0;
  int64_t CoveredCount = 0;
};

// The state a commit installs, built from nothing but the commit: no
// cache state, legacy figures, block or context-editing flags of the
// previous state survive it.
projection::CompactionState SummaryProjectionState(const SummaryCommit& commit,
                                                   std::string_view prompt_cache_key,
                                                   base::WallTime now);

// Installs and persists the state of commit, then announces its receipt.
// Fails with kErrCompressConversationChanged when the transcript or the
// compaction state moved since the commit's snapshot, and with "persist
// projection: ..." when the sidecar cannot be written; either leaves the
// previous state in memory and on disk.
base::Result<projection::CompactionState> CommitSummaryProjection(MaintenanceOutcomes& outcomes,
                                                                  const SummaryCommit& commit);

}  // namespace quillmar::agent::compaction
