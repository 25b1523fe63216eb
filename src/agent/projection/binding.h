// The projection an agent keeps for the session it is bound to: the
// compaction state in memory, which transcript file it belongs to, and the
// session's prompt-cache state. It composes what the model sees from the
// transcript and a projection that still fits it, restores a projection
// from the sidecar with every acceptance rule, and drops one that no longer
// fits. No operation fails: a sidecar that cannot be used only costs the
// projection, and the model sees the whole transcript until compaction
// runs again.
//
// One lock (the compaction lock) guards the state, the path, the cache
// state and the checkpoint state; readers copy under it. The session's
// snapshot is taken before the lock, except by InvalidateProjectionIfStale,
// which takes the compaction lock first and the session's own lock second.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/projection/compaction_state.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "fileutil/file_ops.h"
#include "session/session.h"
#include "transcript/message.h"

namespace quillmar::agent::projection {

inline constexpr std::string_view kCacheCold = "cold";
inline constexpr std::string_view kCacheWarm = "warm";
inline constexpr std::string_view kCacheUnknown = "unknown";

inline constexpr std::string_view kCheckpointNone = "none";
inline constexpr std::string_view kCheckpointRestored = "restored";
inline constexpr std::string_view kCheckpointApplied = "applied";

// What the binding needs of the agent that owns it.
struct BindingHost {
  // The agent's current session; null when it has none.
  std::function<std::shared_ptr<session::Session>()> Session;
  // Resets the context manager's compaction progress record.
  std::function<void()> ResetCompactionProgress;
  // Forgets the reasoning-replay projection count and anchor.
  std::function<void()> ClearReasoningReplayProjection;
};

// The messages the model sees: the projection, its leading system messages
// replaced by the transcript's current ones, then the transcript after the
// covered prefix; the transcript itself when the projection does not fit.
std::vector<transcript::Message> ComposeVisibleMessages(
    const std::vector<transcript::Message>& transcript, const CompactionState& state,
    std::string_view prompt_cache_key);

// Merges each user message into a user message right before it, for
// providers that need strictly alternating roles; a compaction summary
// goes ahead of the text it is merged with.
std::vector<transcript::Message> CoalesceProjectionUserRuns(
    const std::vector<transcript::Message>& messages);

class ProjectionBinding {
 public:
  // workspace_id and model_ref make the prompt-cache key with the branch of
  // the bound path.
  ProjectionBinding(BindingHost host, std::string workspace_id, std::string model_ref,
                    const base::Clock& clock = base::SystemClock(),
                    fileutil::FileOps& ops = fileutil::DefaultFileOps());

  std::vector<transcript::Message> ModelVisibleMessages() const;
  // The agent's current session; null when it has none.
  std::shared_ptr<session::Session> CurrentSession() const;
  uint64_t CurrentProjectionVersion() const;
  std::string CurrentPromptCacheKey() const;

  // "cold", "warm" or "unknown" (anything else is stored as "unknown");
  // carried into the state for its next save.
  void SetCacheState(std::string_view state);
  std::string CacheState() const;

  // Binds path; with load, restores its sidecar (LoadProjectionSidecar),
  // else starts with no projection, an unknown cache state and a reset
  // progress record.
  void BindSessionPath(std::string path, bool load);
  void LoadProjectionSidecar(std::string path);
  void SetSessionPath(std::string path);
  std::string SessionPath() const;
  void ResetCompactionState();

  // Drops the projection and deletes the sidecar.
  void InvalidateProjection();
  // InvalidateProjection unless the projection still fits the session.
  void InvalidateProjectionIfStale();

  // "none", "restored" or "applied".
  std::string CheckpointState() const;
  // A copy of the state.
  CompactionState State() const;
  // Installs a committed state ("applied"); saving it is the caller's.
  void InstallCommittedState(CompactionState state);

  // One change of the state under the compaction lock, persisted before
  // anyone can see it: change gets the current state and the bound path
  // and returns the state to install, nothing to leave it as it is, or an
  // error. The new state is saved to the bound path's sidecar (when a
  // path is bound); a failed save keeps the old state in memory and is
  // returned as is. With applied set, the checkpoint state becomes
  // "applied". Returns the state installed, or nothing when unchanged.
  using StateChange = std::function<base::Result<std::optional<CompactionState>>(
      const CompactionState& current, const std::string& path)>;
  base::Result<std::optional<CompactionState>> ChangeState(const StateChange& change,
                                                           bool applied);

 private:
  std::string PromptCacheKeyLocked() const REQUIRES(mu_);
  void ResetProgress();

  BindingHost host_;
  const std::string workspace_id_;
  const std::string model_ref_;
  const base::Clock& clock_;
  fileutil::FileOps& ops_;

  // The compaction lock: guards every member below.
  mutable base::Mutex mu_;
  CompactionState state_ GUARDED_BY(mu_);
  std::string cache_state_ GUARDED_BY(mu_);
  std::string path_ GUARDED_BY(mu_);
  std::string checkpoint_state_ GUARDED_BY(mu_){kCheckpointNone};
};

}  // namespace quillmar::agent::projection
