#include "session/session.h"

#include <algorithm>
#include <utility>

#include "base/json.h"
#include "base/shared_mutex.h"
#include "base/text.h"
#include "pathidentity/canonical_path.h"
#include "session/content_digest.h"
#include "session/storage_form.h"
#include "session/user_message.h"
#include "session/write_authority.h"

namespace quillmar::session {
namespace {

using transcript::kRoleAssistant;
using transcript::kRoleSystem;
using transcript::kRoleTool;

constexpr std::string_view kSystemPromptRefresh = "system_prompt_refresh";
constexpr std::string_view kLocalOnlyCarrier = "__quillmar_local_only__";

// The protocol recovery record with its state set to "expired", when it is
// pending; nothing otherwise. Members other than "state" keep their order
// and values.
std::optional<std::string> ExpiredRecovery(std::string_view raw) {
  nlohmann::ordered_json record = nlohmann::ordered_json::parse(raw, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  auto state = record.find("state");
  if (state == record.end() || !state->is_string() || state->get<std::string>() != "pending") {
    return std::nullopt;
  }
  *state = "expired";
  base::Result<std::string> encoded = base::EncodeJson(record);
  if (!encoded) return std::nullopt;
  return *std::move(encoded);
}

}  // namespace

void Session::ExpireProtocolRecoveryLocked(std::span<const Message> incoming) {
  if (std::none_of(incoming.begin(), incoming.end(), IsUserAuthoredTurnMessage)) return;
  for (size_t i = messages_.size(); i-- > 0;) {
    if (messages_[i].ProtocolRecovery.empty()) continue;
    if (std::optional<std::string> expired = ExpiredRecovery(messages_[i].ProtocolRecovery)) {
      messages_.Edit(i).ProtocolRecovery = *std::move(expired);
      ++rewrite_version_;
      ++edit_epoch_;
    }
    return;
  }
}

void Session::AppendLocked(std::span<const Message> messages) {
  const Message* before = messages_.View().data();
  messages_.Append(messages);
  // Outgrowing a list the baseline holds copies it. The copy's leading
  // messages equal the baseline's, which moves over to them: the next save
  // still knows its snapshot starts with the baseline without comparing.
  if (persisted_messages_ && !persisted_messages_->empty() &&
      persisted_messages_->begin() == before && messages_.View().data() != before) {
    persisted_messages_ = messages_.SharePrefix(persisted_messages_->size());
  }
}

void Session::Add(const Message& message) { AddBatch(std::span<const Message>(&message, 1)); }

void Session::AddBatch(std::span<const Message> messages) {
  if (messages.empty()) return;
  base::WriterMutexLock lock(mu_);
  ExpireProtocolRecoveryLocked(messages);
  AppendLocked(messages);
  ++version_;
}

bool Session::SetLeadingSystemPrompt(std::string_view prompt) {
  return SetLeadingSystemPromptWithReason(prompt, kSystemPromptRefresh);
}

bool Session::SetLeadingSystemPromptWithReason(std::string_view prompt, std::string_view reason) {
  base::WriterMutexLock lock(mu_);
  if (!messages_.empty() && messages_[0].Role == kRoleSystem) {
    if (messages_[0].Content == prompt) return false;
    messages_.Edit(0).Content = std::string(prompt);
  } else {
    if (prompt.empty()) return false;
    Message system;
    system.Role = std::string(kRoleSystem);
    system.Content = std::string(prompt);
    messages_.InsertFront(std::move(system));
  }
  ++rewrite_version_;
  ++edit_epoch_;
  if (std::string_view trimmed = base::TrimSpace(reason); !trimmed.empty()) {
    pending_content_reasons_.emplace_back(trimmed);
  }
  ++version_;
  return true;
}

bool Session::ConsumeFinalReadinessRecovery() {
  base::WriterMutexLock lock(mu_);
  for (size_t i = messages_.size(); i-- > 0;) {
    const Message& m = messages_[i];
    if (IsUserAuthoredTurnMessage(m)) return false;
    if (m.LocalOnly && m.FinalReadinessRecovery && m.FinalReadinessRecovery->Pending) {
      // A fresh record, never an edit of one a snapshot may share.
      transcript::FinalReadinessRecovery consumed = *m.FinalReadinessRecovery;
      consumed.Pending = false;
      messages_.Edit(i).FinalReadinessRecovery = std::move(consumed);
      ++rewrite_version_;
      ++edit_epoch_;
      ++version_;
      return true;
    }
  }
  return false;
}

void Session::AddDecisionReceipt(const transcript::DecisionReceipt& receipt) {
  base::WriterMutexLock lock(mu_);
  for (size_t i = messages_.size(); i-- > 0;) {
    const Message& m = messages_[i];
    if (IsUserAuthoredTurnMessage(m)) break;
    if (m.Role == kRoleAssistant && !m.LocalOnly) {
      std::vector<transcript::DecisionReceipt> receipts = m.DecisionReceipts;
      receipts.push_back(receipt);
      messages_.Edit(i).DecisionReceipts = std::move(receipts);
      ++rewrite_version_;
      ++edit_epoch_;
      ++version_;
      return;
    }
  }
  Message carrier;
  carrier.Role = std::string(kRoleTool);
  carrier.ToolCallId = std::string(kLocalOnlyCarrier);
  carrier.Name = std::string(kLocalOnlyCarrier);
  carrier.LocalOnly = true;
  carrier.DecisionReceipt = receipt;
  AppendLocked(std::span<const Message>(&carrier, 1));
  ++version_;
}

namespace {

// Finds the latest tool call with id among assistant messages and lets
// change edit a copy of the message's call list.
template <class Change>
bool EditLatestToolCall(SharedMessageList& messages, std::string_view id, Change change) {
  for (size_t m = messages.size(); m-- > 0;) {
    const Message& message = messages[m];
    if (message.Role != kRoleAssistant) continue;
    for (size_t i = 0; i < message.ToolCalls.size(); ++i) {
      if (message.ToolCalls[i].Id != id) continue;
      std::vector<transcript::ToolCall> calls = message.ToolCalls;
      change(calls[i]);
      messages.Edit(m).ToolCalls = std::move(calls);
      return true;
    }
  }
  return false;
}

}  // namespace

bool Session::UpdateToolCallPreview(const transcript::ToolCall& call) {
  if (call.Id.empty()) return false;
  base::WriterMutexLock lock(mu_);
  const bool found = EditLatestToolCall(messages_, call.Id, [&](transcript::ToolCall& entry) {
    entry.Diff = call.Diff;
    entry.Added = call.Added;
    entry.Removed = call.Removed;
  });
  if (found) {
    ++rewrite_version_;
    ++edit_epoch_;
    ++version_;
  }
  return found;
}

bool Session::UpdateToolCallResolution(const transcript::ToolCall& call) {
  if (call.Id.empty() || !call.ResolvedReadOnly.has_value()) return false;
  base::WriterMutexLock lock(mu_);
  const bool found = EditLatestToolCall(messages_, call.Id, [&](transcript::ToolCall& entry) {
    entry.ResolvedName = call.ResolvedName;
    entry.CapabilityId = call.CapabilityId;
    entry.ResolvedReadOnly = *call.ResolvedReadOnly;
  });
  if (found) {
    ++rewrite_version_;
    ++edit_epoch_;
    ++version_;
  }
  return found;
}

void Session::Replace(std::vector<Message> messages) {
  base::WriterMutexLock lock(mu_);
  messages_.Assign(std::move(messages));
  ++edit_epoch_;
  ++version_;
}

void Session::Rewrite(std::vector<Message> messages, std::string reason) {
  base::WriterMutexLock lock(mu_);
  messages_.Assign(std::move(messages));
  ++edit_epoch_;
  ++rewrite_version_;
  ++version_;
  if (!reason.empty()) pending_content_reasons_.push_back(std::move(reason));
}

void Session::ReplaceLocalMetadata(std::vector<Message> messages) {
  base::WriterMutexLock lock(mu_);
  messages_.Assign(std::move(messages));
  ++edit_epoch_;
  ++rewrite_version_;
  ++version_;
}

void Session::IncrementRewrite() {
  base::WriterMutexLock lock(mu_);
  ++rewrite_version_;
  ++version_;
}

void Session::NoteContentRewrite(std::string reason) {
  if (reason.empty()) return;
  base::WriterMutexLock lock(mu_);
  pending_content_reasons_.push_back(std::move(reason));
}

std::vector<std::string> Session::DrainContentRewriteReasons() {
  base::WriterMutexLock lock(mu_);
  return std::exchange(pending_content_reasons_, {});
}

std::vector<Message> Session::Snapshot() const {
  base::ReaderMutexLock lock(mu_);
  const std::span<const Message> list = messages_.View();
  return {list.begin(), list.end()};
}

VersionedSnapshot Session::SnapshotWithVersion() const {
  base::ReaderMutexLock lock(mu_);
  const std::span<const Message> list = messages_.View();
  return VersionedSnapshot{{list.begin(), list.end()}, version_, rewrite_version_, edit_epoch_};
}

SharedSnapshot Session::SharedSnapshotWithVersion() const {
  base::ReaderMutexLock lock(mu_);
  return SharedSnapshot{messages_.Share(), version_, rewrite_version_, edit_epoch_};
}

size_t Session::Len() const {
  base::ReaderMutexLock lock(mu_);
  return messages_.size();
}

std::vector<Message> Session::MessageRange(int64_t from, int64_t to) const {
  base::ReaderMutexLock lock(mu_);
  const int64_t size = static_cast<int64_t>(messages_.size());
  from = std::max<int64_t>(from, 0);
  to = std::min(to, size);
  if (from >= to) return {};
  const std::span<const Message> list = messages_.View();
  return std::vector<Message>(list.begin() + from, list.begin() + to);
}

uint64_t Session::TranscriptVersion() const {
  base::ReaderMutexLock lock(mu_);
  return version_;
}

int64_t Session::RewriteVersion() const {
  base::ReaderMutexLock lock(mu_);
  return rewrite_version_;
}

bool Session::NeedsRewriteSave() const {
  base::ReaderMutexLock lock(mu_);
  return persisted_rewrite_version_ < rewrite_version_;
}

bool Session::HasUnsavedChanges(std::string_view path) const {
  if (base::TrimSpace(path).empty()) return false;
  const SharedSnapshot snapshot = SharedSnapshotWithVersion();
  base::Result<DigestAndSize> digest =
      DigestAndSizeFromPrefix(ContentDigestPrefix(snapshot.EditEpoch), snapshot.Messages);
  if (!digest) return true;
  const std::string canonical = pathidentity::Canonical(path);
  base::ReaderMutexLock lock(mu_);
  if (!persisted_ || persisted_->Path != canonical) return true;
  if (normalized_dirty_ || event_log_damaged_ ||
      persisted_rewrite_version_ < snapshot.RewriteVersion) {
    return true;
  }
  return digest->Digest != persisted_->Digest;
}

bool Session::HasContent() const {
  base::ReaderMutexLock lock(mu_);
  const std::span<const Message> list = messages_.View();
  return std::any_of(list.begin(), list.end(),
                     [](const Message& m) { return m.Role != kRoleSystem; });
}

bool Session::HasSystemMessage() const {
  base::ReaderMutexLock lock(mu_);
  return !messages_.empty() && messages_[0].Role == kRoleSystem;
}

ProjectionValidationLists Session::ProjectionValidationMessages() const {
  base::ReaderMutexLock lock(mu_);
  const std::span<const Message> list = messages_.View();
  ProjectionValidationLists out{.Current = {list.begin(), list.end()}, .Raw = {}};
  if (normalized_dirty_ && !raw_messages_.empty()) out.Raw = raw_messages_;
  return out;
}

base::Result<std::string> Session::ContentDigest() const {
  const SharedSnapshot snapshot = SharedSnapshotWithVersion();
  base::Result<DigestAndSize> sum =
      DigestAndSizeFromPrefix(ContentDigestPrefix(snapshot.EditEpoch), snapshot.Messages);
  if (!sum) return base::Fail(std::move(sum).error());
  return base::HexEncode(sum->Digest);
}

DigestPrefix Session::ContentDigestPrefix(uint64_t edit_epoch) const {
  base::ReaderMutexLock lock(mu_);
  if (digest_prefix_epoch_ != edit_epoch || edit_epoch_ != edit_epoch) return {};
  return digest_prefix_;
}

void Session::KeepContentDigestPrefix(uint64_t edit_epoch, DigestPrefix prefix) {
  base::WriterMutexLock lock(mu_);
  if (edit_epoch_ != edit_epoch) return;
  if (digest_prefix_epoch_ == edit_epoch && digest_prefix_.Count > prefix.Count) return;
  digest_prefix_ = std::move(prefix);
  digest_prefix_epoch_ = edit_epoch;
}

PreviewPrefix Session::ListingPreviewPrefix(uint64_t edit_epoch) const {
  base::ReaderMutexLock lock(mu_);
  if (preview_prefix_epoch_ != edit_epoch || edit_epoch_ != edit_epoch) return {};
  return preview_prefix_;
}

void Session::KeepListingPreviewPrefix(uint64_t edit_epoch, PreviewPrefix prefix) {
  base::WriterMutexLock lock(mu_);
  if (edit_epoch_ != edit_epoch) return;
  if (preview_prefix_epoch_ == edit_epoch && preview_prefix_.Count > prefix.Count) return;
  preview_prefix_ = std::move(prefix);
  preview_prefix_epoch_ = edit_epoch;
}

std::unique_ptr<Session> Session::CloneWithMessages(std::vector<Message> messages) const {
  auto clone = std::make_unique<Session>();
  base::ReaderMutexLock lock(mu_);
  // Nobody else sees the clone yet; its lock costs nothing and keeps every
  // write to its state under the lock that guards it.
  base::WriterMutexLock clone_lock(clone->mu_);
  clone->version_ =
      MessagesEqualForStorageList(messages_.View(), messages) ? version_ : version_ + 1;
  clone->messages_.Assign(std::move(messages));
  clone->rewrite_version_ = rewrite_version_;
  clone->persisted_rewrite_version_ = persisted_rewrite_version_;
  clone->persisted_ = persisted_;
  clone->normalized_dirty_ = normalized_dirty_;
  clone->event_log_damaged_ = event_log_damaged_;
  clone->raw_messages_ = raw_messages_;
  clone->pending_content_reasons_ = pending_content_reasons_;
  return clone;
}

std::unique_ptr<Session> Session::CloneWithMessagesIfCompatible(
    std::vector<Message> messages) const {
  {
    base::ReaderMutexLock lock(mu_);
    if (!MessagesCompatibleForStorageBaseline(messages_.View(), messages)) return nullptr;
  }
  return CloneWithMessages(std::move(messages));
}

std::string Session::CacheSessionId() const {
  base::ReaderMutexLock lock(mu_);
  return cache_session_id_;
}

void Session::SetCacheSessionId(std::string id) {
  base::WriterMutexLock lock(mu_);
  cache_session_id_ = std::move(id);
}

std::optional<PersistBaseline> Session::PersistBaselineFor(std::string_view path) const {
  const std::string canonical = pathidentity::Canonical(path);
  base::ReaderMutexLock lock(mu_);
  if (!persisted_ || persisted_->Path != canonical) return std::nullopt;
  return persisted_;
}

std::optional<PersistedState> Session::PersistedStateFor(std::string_view path) const {
  const std::string canonical = pathidentity::Canonical(path);
  base::ReaderMutexLock lock(mu_);
  if (!persisted_ || persisted_->Path != canonical) return std::nullopt;
  return PersistedState{
      .Digest = persisted_->Digest,
      .DigestHex = base::HexEncode(persisted_->Digest),
      .Revision = persisted_->Revision,
      .RevisionKnown = persisted_->RevisionKnown,
      .RewriteEpoch = persisted_rewrite_version_,
      .AppendOnlyTail = rewrite_version_ == persisted_rewrite_version_,
      .UnchangedSincePersisted = version_ == persisted_->Version,
  };
}

bool Session::SnapshotUpToDate(std::string_view path) const {
  const std::string canonical = pathidentity::Canonical(path);
  base::ReaderMutexLock lock(mu_);
  return persisted_ && persisted_->Path == canonical && persisted_->SaveVerified &&
         !persisted_->ProjectionPending && persisted_->Version == version_ &&
         persisted_->RevisionKnown && rewrite_version_ == persisted_rewrite_version_ &&
         !normalized_dirty_ && !event_log_damaged_;
}

bool Session::OwnsPersistedState(std::string_view path, int64_t disk_revision,
                                 std::string_view meta_digest_hex, uint64_t version,
                                 const base::Sha256Digest& digest) const {
  const std::string canonical = pathidentity::Canonical(path);
  base::ReaderMutexLock lock(mu_);
  if (!persisted_ || persisted_->Path != canonical) return false;
  if (version < persisted_->Version || digest != persisted_->Digest) return false;
  if (!persisted_->RevisionKnown || disk_revision == 0 || disk_revision == persisted_->Revision) {
    return true;
  }
  return meta_digest_hex == base::HexEncode(digest);
}

void Session::SetPersistedBaseline(BaselineUpdate update) {
  std::string canonical = pathidentity::Canonical(update.Path);
  std::shared_ptr<const SessionWriteAuthority> authority;
  {
    base::WriterMutexLock lock(mu_);
    persisted_ = PersistBaseline{
        .ProjectionPending = update.ProjectionPending,
        .Path = canonical,
        .Digest = update.Digest,
        .Version = update.Version,
        .Revision = update.Revision,
        .RevisionKnown = update.RevisionKnown,
        .SaveVerified = update.SaveVerified,
    };
    persisted_rewrite_version_ = std::max(persisted_rewrite_version_, update.RewriteVersion);
    if (update.Messages) {
      persisted_messages_ = *std::move(update.Messages);
      persisted_view_path_ = canonical;
    } else {
      persisted_messages_.reset();
      persisted_view_path_.clear();
    }
    if (update.SaveVerified) {
      normalized_dirty_ = false;
      raw_messages_.clear();
      event_log_damaged_ = false;
    }
    authority = write_auth_;
  }
  // The bound writer learns what its session's files now hold, so that its
  // next save can trust them without reading them back.
  if (authority) {
    authority->RecordBaseline(canonical, update.Revision, update.Digest, update.RevisionKnown);
  }
}

void Session::NoteLoadedState(std::vector<Message> raw, bool normalized_dirty,
                              bool event_log_damaged) {
  base::WriterMutexLock lock(mu_);
  normalized_dirty_ = normalized_dirty;
  raw_messages_ = normalized_dirty ? std::move(raw) : std::vector<Message>();
  event_log_damaged_ = event_log_damaged;
}

void Session::NoteUnfinishedSave() {
  base::WriterMutexLock lock(mu_);
  event_log_damaged_ = true;
}

bool Session::NormalizedDirty() const {
  base::ReaderMutexLock lock(mu_);
  return normalized_dirty_;
}

bool Session::EventLogDamaged() const {
  base::ReaderMutexLock lock(mu_);
  return event_log_damaged_;
}

std::optional<std::vector<Message>> Session::PersistedMessages(std::string* path) const {
  std::optional<SharedMessages> view = PersistedMessagesView(path);
  if (!view) return std::nullopt;
  return view->ToVector();
}

std::optional<SharedMessages> Session::PersistedMessagesView(std::string* path) const {
  base::ReaderMutexLock lock(mu_);
  if (path != nullptr) *path = persisted_view_path_;
  return persisted_messages_;
}

// ---- the persist observer --------------------------------------------------

void Session::SetPersistObserver(std::shared_ptr<SessionPersistObserver> observer) {
  base::WriterMutexLock lock(mu_);
  persist_observer_ = std::move(observer);
}

std::shared_ptr<SessionPersistObserver> Session::PersistObserver() const {
  base::ReaderMutexLock lock(mu_);
  return persist_observer_;
}

// ---- the session's lane ----------------------------------------------------

std::string Session::RecoveryLane() const {
  base::ReaderMutexLock lock(mu_);
  return recovery_lane_;
}

std::string Session::AdoptRecoveryLane(std::string key) {
  base::WriterMutexLock lock(mu_);
  if (recovery_lane_.empty()) recovery_lane_ = std::move(key);
  return recovery_lane_;
}

void Session::RotateRecoveryLane(std::string_view used, std::string fresh) {
  base::WriterMutexLock lock(mu_);
  if (recovery_lane_.empty() || recovery_lane_ == used) recovery_lane_ = std::move(fresh);
}

}  // namespace quillmar::session
