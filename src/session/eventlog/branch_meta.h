// The branch metadata of a session: the ".meta" file beside the transcript
// (the transcript path plus ".meta") holding what is not conversation: the
// session's identity and place in the branch tree, titles, settings, the
// persisted revision and digest of the transcript, the cached listing
// projection, dismissed todo batches and the in-flight turn marker.
//
// Every read-modify-write runs under the session's metadata lock
// (lock_files.h) and re-reads the stored file, so two writers never lose each
// other's fields and a writer with an older view of the transcript's
// persistence never rolls a newer revision back. The file is replaced
// atomically and durably (flushed, then the folder flushed), because a crash
// that left it zero-filled would read as "no metadata" and lose the
// revision, the in-flight marker and the target.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/time_format.h"
#include "fileutil/file_ops.h"
#include "target/profile.h"

namespace quillmar::session::eventlog {

// The marker of a turn that has started and not yet been committed.
struct InFlightTurnMeta {
  std::string Id;
  int64_t StartMessageIndex = 0;
  bool PreserveUser = false;
  base::WallTime StartedAt = base::kZeroTime;
  int64_t StartRevision = 0;
  std::string StartDigest;
  // The content digest of the transcript the turn is committing.
  std::string CommitDigest;

  bool operator==(const InFlightTurnMeta&) const = default;
};

struct BranchMeta {
  std::string Id;
  std::string Name;
  std::string ParentId;
  int64_t ForkTurn = 0;
  int64_t ForkMessageIndex = 0;
  base::WallTime CreatedAt = base::kZeroTime;
  base::WallTime UpdatedAt = base::kZeroTime;
  std::string Scope;
  std::string WorkspaceRoot;
  std::string TopicId;
  std::string TopicTitle;
  std::string CustomTitle;
  std::string Model;
  std::optional<target::TargetProfile> Target;
  std::string TokenMode;
  std::string AgentPreset;
  std::string QualityFloor;
  std::string Mode;
  std::string ToolApprovalMode;
  std::string Goal;
  bool Recovered = false;
  std::string RecoveryReason;
  std::string RecoveryDigest;
  int64_t RecoveryDepth = 0;
  bool RecoveryPreferred = false;
  std::string RecoveryPreferredDigest;
  // Persistence of the transcript.
  int64_t Revision = 0;
  std::string ContentDigest;
  std::string WriterId;
  // Listing projection, always handled as one group.
  int64_t SchemaVersion = 0;
  int64_t Turns = 0;
  std::string Preview;
  int64_t ListingRevision = 0;
  std::string ListingContentDigest;
  std::optional<InFlightTurnMeta> InFlightTurn;
  std::vector<std::string> DismissedTodoBatches;

  // "project" when the scope is exactly that, else "global".
  std::string DefaultScope() const;
};

// "session title changed".
extern const base::Error kErrSessionTitleChanged;

// The metadata file of a transcript path: path + ".meta".
std::string BranchMetaPath(std::string_view path);
// The file name of path without its last extension ("" for an empty path).
std::string BranchId(std::string_view path);

// The JSON form: two-space indentation and a final line feed.
[[nodiscard]] base::Result<std::string> EncodeBranchMeta(const BranchMeta& meta);

// Reads the metadata without locking. A missing file, and one holding only
// NUL bytes and white space (a crash's leftover), is not found; undecodable
// content is "decode branch meta <file>: ...". An empty id is filled from
// the path, titles and preview are reduced to their visible text.
[[nodiscard]] base::Result<std::optional<BranchMeta>> LoadBranchMeta(std::string_view path);
// LoadBranchMeta retried after 20, 50 and 100 ms on failure (a writer may be
// replacing the file on a platform where that shows).
[[nodiscard]] base::Result<std::optional<BranchMeta>> LoadBranchMetaRetry(
    std::string_view path, const base::Clock& clock = base::SystemClock());
// The trimmed model of the session, when set.
std::optional<std::string> LoadSessionModel(std::string_view path);

// Keeps a write from rolling the stored persistence state back: merges the
// dismissed todo batches, and takes revision, digest, writer and listing
// fields from stored where meta's view is older or blank.
void PreserveBranchMetaPersistence(BranchMeta& meta, const BranchMeta& stored);

// The writers, each doing its file operations through ops and stamping
// times from clock.
class BranchMetaWriter {
 public:
  explicit BranchMetaWriter(fileutil::FileOps& ops = fileutil::DefaultFileOps(),
                            const base::Clock& clock = base::SystemClock())
      : ops_(ops), clock_(clock) {}

  // Completes meta (id, created and updated times, the preserve rules
  // against the stored file) and writes it. The caller holds the metadata
  // lock. meta keeps the completed values even when the write fails.
  [[nodiscard]] base::Result<void> SaveLocked(const base::Context& ctx, std::string_view path,
                                              bool touch_updated, BranchMeta& meta);
  // The stored metadata, created (dated from the transcript) when missing.
  // The caller holds the metadata lock.
  [[nodiscard]] base::Result<BranchMeta> EnsureLocked(std::string_view path);

  // Under the metadata lock: ensures the metadata, lets change edit it (an
  // error abandons the update) and writes it.
  using Change = std::function<base::Result<void>(BranchMeta& meta)>;
  [[nodiscard]] base::Result<void> Update(std::string_view path, bool touch_updated,
                                          const Change& change);
  // Writes meta over the stored metadata (the preserve rules still apply);
  // the first form dates the change, the second keeps the updated time.
  [[nodiscard]] base::Result<void> Save(std::string_view path, const BranchMeta& meta);
  [[nodiscard]] base::Result<void> SavePreserveUpdated(std::string_view path,
                                                       const BranchMeta& meta);
  // The stored metadata (rewritten, created when missing).
  [[nodiscard]] base::Result<BranchMeta> Ensure(std::string_view path);
  // Sets the custom title (trimmed; empty clears it). With expected given,
  // fails with kErrSessionTitleChanged unless the stored title is exactly
  // that.
  [[nodiscard]] base::Result<void> RenameSession(std::string_view path,
                                                 const std::optional<std::string>& expected,
                                                 std::string_view title);
  [[nodiscard]] base::Result<void> SetModelPreserveUpdated(std::string_view path,
                                                           std::string_view model);

  fileutil::FileOps& Ops() const { return ops_; }
  const base::Clock& Clock() const { return clock_; }

 private:
  base::Result<void> Replace(std::string_view path, const BranchMeta& meta, bool touch_updated);

  fileutil::FileOps& ops_;
  const base::Clock& clock_;
};

}  // namespace quillmar::session::eventlog
