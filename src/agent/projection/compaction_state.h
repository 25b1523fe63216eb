// The persisted context-compaction state of a session (CompactionState): the
// projection a model sees in place of a covered transcript prefix, with its
// bookkeeping, kept in a sidecar beside the transcript (".context.json").
// A stored projection is used only after it is proven to fit the
// transcript again: its covered prefix, its pinned-context revisions and
// its prompt-cache lineage are compared first (ProjectionValid).
//
// The sidecar holds summaries and tool output, so it is private to the
// user like the transcript (0600, folders 0700). Everything here is a pure
// function or one file operation; the agent-side binding and its lock are
// in binding.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/time_format.h"
#include "fileutil/file_ops.h"
#include "transcript/message.h"

namespace quillmar::agent::projection {

inline constexpr int64_t kCompactionSchemaVersion = 4;
// Sidecars hold transcript content: owner-only like the transcript itself.
inline constexpr uint32_t kContextSidecarMode = 0600;
inline constexpr std::string_view kContextEditingNativeSuffix = "|context-editing-native";

// The record of one context-maintenance outcome (the last one is kept in the
// state). Every key but created_at is left out when empty.
struct ContextMaintenanceReceipt {
  std::string OperationId;
  std::string Status;  // "applied", "blocked" or "failed"
  std::string Action;  // "summary" or "prune"
  std::string Trigger;
  uint64_t SourceProjection = 0;
  uint64_t ProjectionVersion = 0;
  int64_t CoveredCount = 0;
  std::string CoveredPrefixHash;
  std::string InputHash;
  std::string OutputHash;
  int64_t InputTokens = 0;
  int64_t ResultTokens = 0;
  int64_t SavedTokens = 0;
  int64_t AffectedToolResults = 0;
  std::string SummaryHash;
  std::string Archive;
  bool CacheBreak = false;
  std::string Reason;
  std::string BlockedInputHash;
  base::WallTime CreatedAt = base::kZeroTime;

  bool operator==(const ContextMaintenanceReceipt&) const = default;
};

// What the model sees instead of the first CoveredCount transcript messages.
struct ContextProjection {
  std::vector<transcript::Message> Messages;
  uint64_t TranscriptVersion = 0;
  uint64_t ProjectionVersion = 0;
  int64_t CoveredCount = 0;
  std::string CoveredPrefixHash;  // a projection without one is never used
  std::string PinnedContextHash;
  std::string SummaryHash;
  int64_t SourceTokens = 0;
  int64_t ProjectionTokens = 0;
  std::string ViewInputHash;
  std::string ViewOutputHash;
  base::WallTime CreatedAt = base::kZeroTime;

  bool operator==(const ContextProjection&) const = default;
};

struct CompactionState {
  int64_t SchemaVersion = 0;
  uint64_t TranscriptVersion = 0;
  ContextProjection Projection;
  std::string PromptCacheKey;
  std::string LastCacheState;
  // Read from older files, never written.
  std::string LastTrigger;
  std::string LastMode;
  int64_t LastSourceTokens = 0;
  int64_t LastResultTokens = 0;
  double LastCompactionCost = 0;
  uint64_t Generation = 0;
  std::optional<ContextMaintenanceReceipt> LastReceipt;
  std::string BlockedInputHash;
  std::string BlockedReason;
  // Carried through as read; nothing depends on them.
  bool NativeContextEditingAccepted = false;
  bool ContextEditingFallbackLocal = false;
  base::WallTime UpdatedAt = base::kZeroTime;  // set on save when unset

  bool operator==(const CompactionState&) const = default;
};

// The sidecar text of state exactly as given (indented by two spaces, one
// final line feed); Save normalises first.
[[nodiscard]] base::Result<std::string> EncodeCompactionState(const CompactionState& state);
// Reads a sidecar text; unknown keys are ignored, a schema version of 0
// becomes 1 and versions above 4 are refused.
[[nodiscard]] base::Result<CompactionState> DecodeCompactionState(std::string_view text);

// The state in the sidecar of a transcript: nothing found (and no error)
// for an empty path or a missing file; "decode context state <path>: ..."
// for a file that is not a state.
struct LoadedCompactionState {
  CompactionState State;
  bool Found = false;
};
[[nodiscard]] base::Result<LoadedCompactionState> LoadCompactionState(
    std::string_view transcript_path);
// Writes state to the sidecar atomically: schema version 4, the update time
// set when unset, the legacy fields and (with a receipt) the blocked input
// cleared.
[[nodiscard]] base::Result<void> SaveCompactionState(
    std::string_view transcript_path, CompactionState state,
    const base::Clock& clock = base::SystemClock(),
    fileutil::FileOps& ops = fileutil::DefaultFileOps());
// Deletes the sidecar; an empty path or a missing file is no error.
[[nodiscard]] base::Result<void> RemoveCompactionState(
    std::string_view transcript_path, fileutil::FileOps& ops = fileutil::DefaultFileOps());

// "<workspace id>|<branch id>|<model>", each trimmed.
std::string PromptCacheKey(std::string_view workspace_id, std::string_view branch_id,
                           std::string_view model_ref);
// Whether a stored key belongs to the same lineage as the current one, and
// the key to keep (the stored one for an empty current key, else the
// current one; nothing when incompatible).
std::pair<std::string, bool> LineageKeyCompatible(std::string_view stored,
                                                  std::string_view current);

// The validity tests of a stored projection against the transcript.
bool ProjectionValid(const std::vector<transcript::Message>& transcript,
                     std::string_view current_key, const CompactionState& state);
bool ProjectionContentValid(const std::vector<transcript::Message>& transcript,
                            const CompactionState& state);
// A projection stays valid when only the transcript's leading system
// messages changed.
bool ProjectionMatchesAfterSystemRefresh(const std::vector<transcript::Message>& transcript,
                                         int64_t count, const CompactionState& state);

// Migrations of hashes written by earlier versions; each updates state in
// place and says whether it changed it.
bool MigratePromotedCoveredPrefixHash(CompactionState& state,
                                      const std::vector<transcript::Message>& transcript);
bool MigrateLegacyCoveredPrefixHash(CompactionState& state,
                                    const std::vector<transcript::Message>& transcript,
                                    const std::vector<transcript::Message>& raw_transcript);
// The projection's tool results with the bounded bodies of the transcript's
// matching results; nothing when a body matches no result, or results of
// different content.
std::optional<std::vector<transcript::Message>> NormalizePromotedProjectionToolBodies(
    const std::vector<transcript::Message>& projection,
    const std::vector<transcript::Message>& transcript, int64_t count);

}  // namespace quillmar::agent::projection
