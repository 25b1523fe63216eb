#include "agent/projection/binding.h"

#include <utility>

#include "agent/projection/summary_message.h"
#include "base/log.h"
#include "session/eventlog/branch_meta.h"

namespace quillmar::agent::projection {
namespace {

std::string_view TrimTrailingNewlines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

template <class T>
void Append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

bool Usable(const CompactionState& state) {
  if (!state.Projection.CoveredPrefixHash.empty() || !state.BlockedInputHash.empty()) return true;
  if (!state.LastReceipt) return false;
  const std::string& status = state.LastReceipt->Status;
  return status == "blocked" || status == "failed" || status == "applied";
}

}  // namespace

std::vector<transcript::Message> ComposeVisibleMessages(
    const std::vector<transcript::Message>& transcript, const CompactionState& state,
    std::string_view prompt_cache_key) {
  if (ProjectionValid(transcript, prompt_cache_key, state)) {
    std::vector<transcript::Message> out = state.Projection.Messages;
    for (size_t i = 0;
         i < out.size() && i < transcript.size() && transcript[i].Role == transcript::kRoleSystem &&
         out[i].Role == transcript::kRoleSystem;
         ++i) {
      out[i] = transcript[i];
    }
    const int64_t covered = state.Projection.CoveredCount;
    if (covered >= 0 && covered < static_cast<int64_t>(transcript.size())) {
      out.insert(out.end(), transcript.begin() + covered, transcript.end());
    }
    if (!out.empty()) return out;
  }
  return transcript;
}

std::vector<transcript::Message> CoalesceProjectionUserRuns(
    const std::vector<transcript::Message>& messages) {
  if (messages.size() < 2) return messages;
  std::vector<transcript::Message> out;
  out.reserve(messages.size());
  for (const transcript::Message& message : messages) {
    if (message.Role == transcript::kRoleUser && !out.empty() &&
        out.back().Role == transcript::kRoleUser) {
      transcript::Message& previous = out.back();
      if (IsCompactionSummary(message) && !IsCompactionSummary(previous)) {
        previous.Content =
            std::string(TrimTrailingNewlines(message.Content)) + "\n\n" + previous.Content;
      } else {
        previous.Content =
            std::string(TrimTrailingNewlines(previous.Content)) + "\n\n" + message.Content;
      }
      Append(previous.Images, message.Images);
      Append(previous.ToolCalls, message.ToolCalls);
      Append(previous.ResponsesItems, message.ResponsesItems);
      Append(previous.ServerSearch, message.ServerSearch);
      continue;
    }
    out.push_back(message);
  }
  return out;
}

ProjectionBinding::ProjectionBinding(BindingHost host, std::string workspace_id,
                                     std::string model_ref, const base::Clock& clock,
                                     fileutil::FileOps& ops)
    : host_(std::move(host)),
      workspace_id_(std::move(workspace_id)),
      model_ref_(std::move(model_ref)),
      clock_(clock),
      ops_(ops) {}

std::string ProjectionBinding::PromptCacheKeyLocked() const {
  return PromptCacheKey(workspace_id_, session::eventlog::BranchId(path_), model_ref_);
}

void ProjectionBinding::ResetProgress() {
  if (host_.ResetCompactionProgress) host_.ResetCompactionProgress();
}

std::vector<transcript::Message> ProjectionBinding::ModelVisibleMessages() const {
  std::shared_ptr<session::Session> session = host_.Session ? host_.Session() : nullptr;
  if (session == nullptr) return {};
  std::vector<transcript::Message> snapshot = session->Snapshot();
  CompactionState state;
  std::string key;
  {
    base::MutexLock lock(mu_);
    state = state_;
    key = PromptCacheKeyLocked();
  }
  return ComposeVisibleMessages(snapshot, state, key);
}

std::shared_ptr<session::Session> ProjectionBinding::CurrentSession() const {
  return host_.Session ? host_.Session() : nullptr;
}

uint64_t ProjectionBinding::CurrentProjectionVersion() const {
  base::MutexLock lock(mu_);
  return state_.Projection.ProjectionVersion;
}

std::string ProjectionBinding::CurrentPromptCacheKey() const {
  base::MutexLock lock(mu_);
  return PromptCacheKeyLocked();
}

void ProjectionBinding::SetCacheState(std::string_view state) {
  std::string value(state);
  if (value != kCacheCold && value != kCacheWarm && value != kCacheUnknown) {
    value = kCacheUnknown;
  }
  base::MutexLock lock(mu_);
  cache_state_ = value;
  if (state_.SchemaVersion == 0 && state_.Projection.Messages.empty()) {
    state_.SchemaVersion = kCompactionSchemaVersion;
  }
  state_.LastCacheState = value;
  state_.UpdatedAt = clock_.Now();
}

std::string ProjectionBinding::CacheState() const {
  base::MutexLock lock(mu_);
  return cache_state_.empty() ? std::string(kCacheUnknown) : cache_state_;
}

void ProjectionBinding::BindSessionPath(std::string path, bool load) {
  if (load) {
    LoadProjectionSidecar(std::move(path));
    return;
  }
  {
    base::MutexLock lock(mu_);
    path_ = std::move(path);
    state_ = CompactionState{};
    checkpoint_state_ = kCheckpointNone;
    cache_state_ = kCacheUnknown;
  }
  ResetProgress();
}

void ProjectionBinding::SetSessionPath(std::string path) {
  base::MutexLock lock(mu_);
  path_ = std::move(path);
}

std::string ProjectionBinding::SessionPath() const {
  base::MutexLock lock(mu_);
  return path_;
}

void ProjectionBinding::ResetCompactionState() {
  base::MutexLock lock(mu_);
  state_ = CompactionState{};
  checkpoint_state_ = kCheckpointNone;
}

void ProjectionBinding::LoadProjectionSidecar(std::string path) {
  {
    base::MutexLock lock(mu_);
    path_ = path;
    state_ = CompactionState{};
    checkpoint_state_ = kCheckpointNone;
  }
  if (path.empty()) {
    ResetCompactionState();
    return;
  }
  auto loaded = LoadCompactionState(path);
  if (!loaded) {
    base::LogWarn("agent: load context projection", {base::ErrAttr(loaded.error())});
    // A sidecar we cannot read is never trusted again: the next commit
    // writes a fresh one.
    (void)RemoveCompactionState(path, ops_);
    ResetCompactionState();
    return;
  }
  if (!loaded->Found) {
    ResetCompactionState();
    return;
  }
  CompactionState state = std::move(loaded->State);

  session::ProjectionValidationLists lists;
  if (std::shared_ptr<session::Session> session = host_.Session ? host_.Session() : nullptr) {
    lists = session->ProjectionValidationMessages();
  }
  bool changed = MigratePromotedCoveredPrefixHash(state, lists.Current);

  base::MutexLock lock(mu_);
  const std::string current_key = PromptCacheKeyLocked();
  auto [kept_key, compatible] = LineageKeyCompatible(state.PromptCacheKey, current_key);
  const bool usable = Usable(state);
  if (!current_key.empty() && !compatible) {
    if (ProjectionContentValid(lists.Current, state)) {
      compatible = true;
      kept_key = current_key;
    } else if (MigrateLegacyCoveredPrefixHash(state, lists.Current, lists.Raw)) {
      compatible = true;
      kept_key = current_key;
      changed = true;
    }
  }
  if ((!current_key.empty() && !compatible) || !usable) {
    state_ = CompactionState{};
    checkpoint_state_ = kCheckpointNone;
    return;
  }
  if (!current_key.empty() && kept_key != state.PromptCacheKey) {
    state.PromptCacheKey = kept_key;
    changed = true;
  }
  if (!ProjectionContentValid(lists.Current, state) &&
      MigrateLegacyCoveredPrefixHash(state, lists.Current, lists.Raw)) {
    changed = true;
  }
  const bool has_messages = !state.Projection.Messages.empty();
  const bool valid = has_messages && ProjectionValid(lists.Current, current_key, state);
  if (has_messages && !valid) state.Projection = ContextProjection{};
  state_ = state;
  if (!valid) {
    checkpoint_state_ = kCheckpointNone;
    return;
  }
  checkpoint_state_ = kCheckpointRestored;
  if (changed && !path_.empty()) {
    if (auto saved = SaveCompactionState(path_, state, clock_, ops_); !saved) {
      base::LogWarn("agent: persist normalized projection lineage", {base::ErrAttr(saved.error())});
    }
  }
}

void ProjectionBinding::InvalidateProjection() {
  if (host_.ClearReasoningReplayProjection) host_.ClearReasoningReplayProjection();
  std::string path;
  {
    base::MutexLock lock(mu_);
    path = path_;
    state_ = CompactionState{};
  }
  ResetProgress();
  if (path.empty()) return;
  if (auto removed = RemoveCompactionState(path, ops_); !removed) {
    base::LogWarn("agent: remove context projection", {base::ErrAttr(removed.error())});
  }
}

void ProjectionBinding::InvalidateProjectionIfStale() {
  if (host_.ClearReasoningReplayProjection) host_.ClearReasoningReplayProjection();
  {
    base::MutexLock lock(mu_);
    std::shared_ptr<session::Session> session = host_.Session ? host_.Session() : nullptr;
    if (!state_.Projection.Messages.empty() && session != nullptr &&
        ProjectionValid(session->Snapshot(), PromptCacheKeyLocked(), state_)) {
      return;
    }
  }
  InvalidateProjection();
}

std::string ProjectionBinding::CheckpointState() const {
  base::MutexLock lock(mu_);
  return checkpoint_state_;
}

CompactionState ProjectionBinding::State() const {
  base::MutexLock lock(mu_);
  return state_;
}

void ProjectionBinding::InstallCommittedState(CompactionState state) {
  base::MutexLock lock(mu_);
  state_ = std::move(state);
  checkpoint_state_ = kCheckpointApplied;
}

base::Result<std::optional<CompactionState>> ProjectionBinding::ChangeState(
    const StateChange& change, bool applied) {
  base::MutexLock lock(mu_);
  auto next = change(state_, path_);
  if (!next) return base::Fail(next.error());
  if (!next->has_value()) return std::optional<CompactionState>();
  // Saved before installed: a reader never sees a state the sidecar may
  // not get, and a failed save leaves memory and disk as they were.
  if (!path_.empty()) {
    if (auto saved = SaveCompactionState(path_, **next, clock_, ops_); !saved) {
      return base::Fail(saved.error());
    }
  }
  state_ = std::move(**next);
  if (applied) checkpoint_state_ = kCheckpointApplied;
  return std::optional<CompactionState>(state_);
}

}  // namespace quillmar::agent::projection
