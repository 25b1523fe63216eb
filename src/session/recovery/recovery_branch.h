// Recovery branches: when the conversation a session holds in memory cannot
// be saved to its own file without losing someone's work (the file changed
// underneath it, its lock could not be had at shutdown, it was removed), it
// is saved beside it as a branch. Each live session writes the branches of
// one original to one file name of its own (its recovery lane), so repeated
// recoveries refresh one copy while two instances recovering the same
// original never overwrite each other's.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "session/eventlog/branch_meta.h"
#include "session/session.h"

namespace quillmar::session::recovery {

// "session recovery not needed": the file on disk already holds everything
// the session does; the caller adopts it instead.
extern const base::Error kErrSessionRecoveryNotNeeded;

// The compaction state beside a session, as far as recovery copies it to a
// branch. Implemented by the context compaction; recovery copies nothing
// without one.
class ContextProjectionStore {
 public:
  virtual ~ContextProjectionStore() = default;
  struct State {
    // Messages of the stored projection.
    int64_t ProjectionMessages = 0;
    // How many leading transcript messages the projection replaces.
    int64_t CoveredCount = 0;
    std::string CoveredPrefixHash;
    // The state as stored, for Save.
    std::string Encoded;
  };
  [[nodiscard]] virtual base::Result<std::optional<State>> Load(std::string_view session_path) = 0;
  [[nodiscard]] virtual base::Result<void> Save(std::string_view session_path,
                                                const State& state) = 0;
  // The hash of messages[0, count) in the current form, and an older hash
  // brought to that form (unchanged when it is current).
  virtual std::string CoveredPrefixHash(std::span<const Message> messages, int64_t count) = 0;
  virtual std::string UpgradeCoveredPrefixHash(std::span<const Message> messages,
                                               const State& state) = 0;
};

struct RecoveryBranchOptions {
  std::string OriginalPath;
  // The branch's name when the template has none.
  std::string Name;
  // "session snapshot conflict" when blank.
  std::string Reason;
  // The metadata the branch starts from (scope, workspace, model, modes of
  // the original).
  eventlog::BranchMeta Template;
  // Where the compaction state is copied from; nothing is copied when null.
  ContextProjectionStore* Projections = nullptr;
};

struct RecoveryBranchInfo {
  std::string Path;
  std::string Digest;
  // The branch already held exactly these messages and was only confirmed.
  bool Existing = false;
  eventlog::BranchMeta Meta;
  std::string Preview;
  int64_t Turns = 0;
};

// A save found the file changed underneath the session: writes a branch
// unless the file already holds everything the session does.
[[nodiscard]] base::Result<RecoveryBranchInfo> SaveRecoveryBranch(
    Session& session, const RecoveryBranchOptions& options);
// The save lock could not be had at shutdown: always writes the branch.
[[nodiscard]] base::Result<RecoveryBranchInfo> SaveShutdownRecoveryBranch(
    Session& session, const RecoveryBranchOptions& options);
// The session's file was removed while open: always writes the branch.
[[nodiscard]] base::Result<RecoveryBranchInfo> SaveConflictRecoveryBranch(
    Session& session, const RecoveryBranchOptions& options);

// The branch file of original in the lane (the process writer id for a blank
// key): "<parent stem>-recovery-<16 hex digits>.jsonl" beside it, named from
// the original's root id; the original itself when it already is that
// branch.
std::string StableRecoverySessionPath(std::string_view original, std::string_view lane_key);

// The session's lane key, made on first use: its write authority's writer
// and generation when it has one, else a fresh writer id.
std::string RecoveryGenerationKey(Session& session);

// Copies source's compaction state to target when target has none and the
// state still matches messages; true when copied.
[[nodiscard]] base::Result<bool> CopyValidContextProjection(ContextProjectionStore& store,
                                                            std::string_view source,
                                                            std::string_view target,
                                                            std::span<const Message> messages);

}  // namespace quillmar::session::recovery
