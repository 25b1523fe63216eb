// Session: the in-memory transcript of one conversation, the list of model
// messages that the turn loop, the tools, compaction, approvals and the
// session controller append to and rewrite. Beside the list it keeps the two
// change counters that tell a save what kind of write is due (a plain append
// or a rewrite) and the baseline of what was last read from or written to
// which file, so that "unsaved changes" is a version comparison before it is
// a digest.
//
// Every read returns copies, or a shared list that later changes never
// touch, so a caller may encode or save a snapshot while other tasks keep
// changing the session. Nested data inside a stored message
// is never edited in place: an edit builds a changed copy of the message.
// One readers-writer lock guards everything; no file is touched under it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/result.h"
#include "base/shared_mutex.h"
#include "base/thread_annotations.h"
#include "session/content_digest.h"
#include "session/shared_message_list.h"
#include "session/user_message.h"
#include "transcript/message.h"

namespace quillmar::session {

using transcript::Message;

class SessionPersistObserver;  // persist_observer.h
class ActiveSave;              // write_authority.h
class SessionWriteAuthority;   // write_authority.h

// The public view of a session's baseline for one file.
struct PersistedState {
  base::Sha256Digest Digest{};
  std::string DigestHex;
  int64_t Revision = 0;
  bool RevisionKnown = false;
  // The highest rewrite version a save has covered.
  int64_t RewriteEpoch = 0;
  // Only appends since the last persisted rewrite.
  bool AppendOnlyTail = false;
  // Nothing changed since the baseline's snapshot.
  bool UnchangedSincePersisted = false;
};

// What was last read from or written to one file.
struct PersistBaseline {
  // The display index still has to be refreshed for this baseline.
  bool ProjectionPending = false;
  std::string Path;  // canonical
  base::Sha256Digest Digest{};
  uint64_t Version = 0;  // the session's version at the stored snapshot
  int64_t Revision = 0;
  bool RevisionKnown = false;
  // Established by a completed save rather than by loading.
  bool SaveVerified = false;
};

// Arguments of Session::SetPersistedBaseline.
struct BaselineUpdate {
  std::string Path;  // any written form; canonicalised
  uint64_t Version = 0;
  int64_t Revision = 0;
  bool RevisionKnown = false;
  bool SaveVerified = false;
  int64_t RewriteVersion = 0;
  base::Sha256Digest Digest{};
  // The content the file now holds, kept for the fast write decision.
  std::optional<SharedMessages> Messages;
  // A tool checkpoint: the listing and the observer are still to be told.
  bool ProjectionPending = false;
};

// One consistent reading of the list and both counters.
struct VersionedSnapshot {
  std::vector<Message> Messages;
  uint64_t Version = 0;
  int64_t RewriteVersion = 0;
  // Moves on with every change other than appending at the end.
  uint64_t EditEpoch = 0;
};

// As VersionedSnapshot, the list shared with the session instead of copied.
struct SharedSnapshot {
  SharedMessages Messages;
  uint64_t Version = 0;
  int64_t RewriteVersion = 0;
  uint64_t EditEpoch = 0;
};

// The lists a stored context projection may have been built from.
struct ProjectionValidationLists {
  std::vector<Message> Current;
  // The stored list as read, while loading's normalisation is unsaved.
  std::vector<Message> Raw;
};

class Session {
 public:
  // An empty transcript, both counters at 0, no baseline.
  Session() = default;
  // A transcript read from a file: the list as given, both counters at 0,
  // no baseline.
  explicit Session(std::vector<Message> messages) : messages_(std::move(messages)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ---- appending --------------------------------------------------------
  // Appends a copy; a user-authored prompt first expires the latest pending
  // protocol recovery offer (a rewrite).
  void Add(const Message& message);
  // As Add for all messages at once; an empty list changes nothing.
  void AddBatch(std::span<const Message> messages);

  // ---- edits --------------------------------------------------------------
  // SetLeadingSystemPromptWithReason(prompt, "system_prompt_refresh").
  bool SetLeadingSystemPrompt(std::string_view prompt);
  // Sets the content of the leading system message, or inserts one (not for
  // an empty prompt). False when nothing changed. A reason that is not blank
  // is recorded trimmed.
  bool SetLeadingSystemPromptWithReason(std::string_view prompt, std::string_view reason);
  // Clears the pending flag of the current turn's final-readiness marker.
  bool ConsumeFinalReadinessRecovery();
  // Attaches the receipt to the current turn's latest assistant message, or
  // appends a local-only carrier message when the turn has none.
  void AddDecisionReceipt(const transcript::DecisionReceipt& receipt);
  // Copies diff, added and removed into the latest tool call with call's id.
  bool UpdateToolCallPreview(const transcript::ToolCall& call);
  // Copies the resolved name, capability and read-only flag (which must be
  // set) into the latest tool call with call's id.
  bool UpdateToolCallResolution(const transcript::ToolCall& call);
  // The replacing operations take the list as it is. Replace counts as an
  // append-compatible change; Rewrite and ReplaceLocalMetadata as rewrites.
  void Replace(std::vector<Message> messages);
  void Rewrite(std::vector<Message> messages, std::string reason);
  void ReplaceLocalMetadata(std::vector<Message> messages);
  void IncrementRewrite();
  // Reasons of content rewrites not yet collected by the turn loop.
  void NoteContentRewrite(std::string reason);
  std::vector<std::string> DrainContentRewriteReasons();

  // ---- reading --------------------------------------------------------------
  std::vector<Message> Snapshot() const;
  VersionedSnapshot SnapshotWithVersion() const;
  // The same reading without copying a message.
  SharedSnapshot SharedSnapshotWithVersion() const;
  size_t Len() const;
  // Messages [from, to), both clamped to the list.
  std::vector<Message> MessageRange(int64_t from, int64_t to) const;
  uint64_t TranscriptVersion() const;
  int64_t RewriteVersion() const;
  bool NeedsRewriteSave() const;
  // Whether the transcript differs from what path holds as far as this
  // session knows (no baseline for path counts as different).
  bool HasUnsavedChanges(std::string_view path) const;
  // Some message is not a system message.
  bool HasContent() const;
  // The first message is a system message.
  bool HasSystemMessage() const;
  ProjectionValidationLists ProjectionValidationMessages() const;
  [[nodiscard]] base::Result<std::string> ContentDigest() const;
  // The running digest of the list's leading messages that a save kept, when
  // the list has only grown at the end since edit_epoch (a snapshot's
  // EditEpoch); an empty prefix otherwise.
  DigestPrefix ContentDigestPrefix(uint64_t edit_epoch) const;
  // Keeps prefix, taken over a snapshot at edit_epoch, unless the list has
  // changed other than at the end since.
  void KeepContentDigestPrefix(uint64_t edit_epoch, DigestPrefix prefix);
  // As ContentDigestPrefix and KeepContentDigestPrefix for the listing
  // preview that a save computes.
  PreviewPrefix ListingPreviewPrefix(uint64_t edit_epoch) const;
  void KeepListingPreviewPrefix(uint64_t edit_epoch, PreviewPrefix prefix);

  // A new session holding messages, with this one's counters and baseline:
  // its version moves on only when messages differ from this list in
  // storage. Observers, authority and the prompt-cache key are not copied.
  std::unique_ptr<Session> CloneWithMessages(std::vector<Message> messages) const;
  // As CloneWithMessages when messages are storage-compatible with this
  // list, else nothing.
  std::unique_ptr<Session> CloneWithMessagesIfCompatible(std::vector<Message> messages) const;

  // The provider prompt-cache key of a conversation without a file; empty
  // until the turn loop sets it.
  std::string CacheSessionId() const;
  void SetCacheSessionId(std::string id);

  // ---- baseline -----------------------------------------------------------
  // The baseline when it describes path (any written form), else nothing.
  std::optional<PersistBaseline> PersistBaselineFor(std::string_view path) const;
  std::optional<PersistedState> PersistedStateFor(std::string_view path) const;
  // A verified, complete baseline for path that covers the current list.
  bool SnapshotUpToDate(std::string_view path) const;
  // Whether stored content with this version and digest is exactly what this
  // session persisted to path.
  bool OwnsPersistedState(std::string_view path, int64_t disk_revision,
                          std::string_view meta_digest_hex, uint64_t version,
                          const base::Sha256Digest& digest) const;
  // Replaces the baseline; never lowers the covered rewrite version. A
  // verified baseline clears what loading left unsaved.
  void SetPersistedBaseline(BaselineUpdate update);
  // What loading found: the stored list normalised into a different one
  // (raw is the list as stored) and a damaged event log. Both stay unsaved
  // changes until a verified save.
  void NoteLoadedState(std::vector<Message> raw, bool normalized_dirty, bool event_log_damaged);
  // A save wrote part of the session's files and then failed: they are out
  // of step with each other (as after loading a damaged log) until the next
  // verified save, which the session never counts as up to date before.
  void NoteUnfinishedSave();
  // What NoteLoadedState recorded and no verified save has cleared yet.
  bool NormalizedDirty() const;
  bool EventLogDamaged() const;
  // The list the last save or load established for the baseline's file,
  // when kept, with its canonical path.
  std::optional<std::vector<Message>> PersistedMessages(std::string* path = nullptr) const;
  // The same list without copying it.
  std::optional<SharedMessages> PersistedMessagesView(std::string* path = nullptr) const;

  // ---- the persist observer (persist_observer.h) ------------------------------
  // Told after every ordinary save (save/session_save.h); cleared with
  // nullptr. Not copied by clones.
  void SetPersistObserver(std::shared_ptr<SessionPersistObserver> observer);
  std::shared_ptr<SessionPersistObserver> PersistObserver() const;
  // ---- write authority (write_authority.h) -----------------------------------
  // Binds an authority; a non-null one also makes the session require one.
  void BindWriteAuthority(std::shared_ptr<const SessionWriteAuthority> authority);
  // From now on every save needs a valid authority (never undone).
  void RequireWriteAuthority();
  bool WriteAuthorityRequired() const;
  std::shared_ptr<const SessionWriteAuthority> WriteAuthority() const;
  // Drops the bound authority; a session that required one keeps requiring
  // it, so it refuses every save until a new one is bound.
  void ClearWriteAuthority();
  // The gate at the start of every save of path: a save that needs no
  // authority, the save begun under the bound one, or
  // kErrSessionWriteAuthorityMissing / kErrSessionWriteAuthorityStale.
  [[nodiscard]] base::Result<ActiveSave> RequireWriteAuthorityForSave(std::string_view path) const;
  // The bound authority covers path.
  bool HasValidWriteAuthority(std::string_view path) const;
  // Why this session may not write path on its own authority: nothing when
  // no authority is required or the bound one covers path.
  [[nodiscard]] base::Result<void> AuthorityErrorForPath(std::string_view path) const;
  // Records the persisted state for path as the bound writer's baseline.
  void SyncWriterBaseline(std::string_view path) const;

  // ---- recovery lane ---------------------------------------------------------
  // The key of the file name this session writes its recovery branches to;
  // empty until the first recovery.
  std::string RecoveryLane() const;
  // Stores key unless a key is stored already; returns the stored key.
  std::string AdoptRecoveryLane(std::string key);
  // Replaces the key by fresh when it is empty or still used (a foreign file
  // holds used's branch name).
  void RotateRecoveryLane(std::string_view used, std::string fresh);

 private:
  void ExpireProtocolRecoveryLocked(std::span<const Message> incoming) REQUIRES(mu_);
  void AppendLocked(std::span<const Message> messages) REQUIRES(mu_);

  mutable base::SharedMutex mu_;
  std::string cache_session_id_ GUARDED_BY(mu_);
  SharedMessageList messages_ GUARDED_BY(mu_);
  uint64_t version_ GUARDED_BY(mu_) = 0;
  int64_t rewrite_version_ GUARDED_BY(mu_) = 0;
  int64_t persisted_rewrite_version_ GUARDED_BY(mu_) = 0;
  // Bumped by every change to the list other than appending at the end; the
  // digest prefix is kept only for the epoch it was taken in.
  uint64_t edit_epoch_ GUARDED_BY(mu_) = 0;
  DigestPrefix digest_prefix_ GUARDED_BY(mu_);
  uint64_t digest_prefix_epoch_ GUARDED_BY(mu_) = 0;
  PreviewPrefix preview_prefix_ GUARDED_BY(mu_);
  uint64_t preview_prefix_epoch_ GUARDED_BY(mu_) = 0;
  std::optional<PersistBaseline> persisted_ GUARDED_BY(mu_);
  bool normalized_dirty_ GUARDED_BY(mu_) = false;
  bool event_log_damaged_ GUARDED_BY(mu_) = false;
  std::vector<Message> raw_messages_ GUARDED_BY(mu_);
  std::vector<std::string> pending_content_reasons_ GUARDED_BY(mu_);
  // Shared, often with messages_ itself: recording a save or a load copies
  // nothing, and the write decision knows the list's leading messages for
  // the very ones it holds.
  std::optional<SharedMessages> persisted_messages_ GUARDED_BY(mu_);
  std::string persisted_view_path_ GUARDED_BY(mu_);
  std::shared_ptr<SessionPersistObserver> persist_observer_ GUARDED_BY(mu_);
  std::shared_ptr<const SessionWriteAuthority> write_auth_ GUARDED_BY(mu_);
  bool auth_required_ GUARDED_BY(mu_) = false;
  std::string recovery_lane_ GUARDED_BY(mu_);
};

}  // namespace quillmar::session
