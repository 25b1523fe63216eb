// Store: the open inbox of one session, the durable queue of prompts that
// arrived while the session could not take them. It lives in the folder
// "<session stem>.inbox": "manifest.json" lists the items, "blobs" holds one
// body per item, "quarantine" keeps damaged or stray files, and
// "transaction.lock" serialises the processes that share the inbox.
//
// Every operation is one transaction: the store's mutex, then the lock file
// (waited for at most 5 s), a fresh read of the manifest, the change made on
// a copy, an atomic commit, and only then the copy adopted and the change
// listeners told (each commit on a thread of its own). A body is written
// before the manifest that names it and removed only after the manifest
// that dropped it, so a crash leaves at worst a stray body, which a later
// load moves to the quarantine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "filelock/file_lock.h"
#include "fileutil/file_ops.h"
#include "sessioninbox/envelope.h"
#include "sessioninbox/records.h"
#include "sessioninbox/run_presence.h"

namespace quillmar::sessioninbox {

// The longest wait for "transaction.lock".
inline constexpr std::chrono::seconds kTransactionLockWait{5};
// The largest "manifest.json" a load reads.
inline constexpr std::int64_t kMaxManifestBytes = 8 << 20;

struct StoreOptions {
  // Values below 1 take their defaults (WithDefaults).
  struct Limits Limits;
  // The file operations of every durable write; DefaultFileOps() when null.
  fileutil::FileOps* Ops = nullptr;
  // The wall clock that stamps times; SystemClock() when null.
  const base::Clock* Clock = nullptr;
  std::chrono::milliseconds LockWait = kTransactionLockWait;
};

// ReadItem found the item but not a sound body; Item() is its metadata.
class ItemBodyError : public base::ErrorBase {
 public:
  ItemBodyError(InboxItemMeta item, base::Error cause)
      : item_(std::move(item)), cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  std::span<const base::Error> Unwrap() const override { return {&cause_, 1}; }
  const InboxItemMeta& Item() const { return item_; }

 private:
  InboxItemMeta item_;
  base::Error cause_;
};

// An item with its body.
struct ItemRead {
  InboxItemMeta Item;
  PromptEnvelope Envelope;
};

using ChangeListener = std::function<void(const InboxSnapshot&)>;
// Answers whether the owner still holds the item with this id.
using OwnershipPredicate = std::function<bool(std::string_view item_id)>;

class Store {
 public:
  // Opens the inbox of the session file at session_path, creating its
  // folder and lock file; "manifest.json" is written only when loading
  // repairs, migrates or recovers it. "sessioninbox: empty session path"
  // for a blank path, else the failure of the first transaction.
  [[nodiscard]] static base::Result<std::unique_ptr<Store>> Open(std::string_view session_path,
                                                                 StoreOptions options = {});
  // Deletes the inbox folder of session_path with everything in it, each
  // folder's removals flushed before the folder itself goes and the inbox's
  // removal flushed into its parent; a blank path or a missing folder is
  // success. Every step goes through ops.
  [[nodiscard]] static base::Result<void> RemoveDir(
      std::string_view session_path, fileutil::FileOps& ops = fileutil::DefaultFileOps());

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::string Dir() const;
  std::string SessionPath() const;

  // Points the store at another session's inbox and loads it; the new
  // paths stay even when that load fails. Nothing is copied.
  [[nodiscard]] base::Result<void> Rebind(std::string_view session_path);
  // Later changes fail with kErrInboxClosed; snapshots still answer.
  void Close();
  // Adds a listener called with the view after every committed change.
  void OnChange(ChangeListener listener);

  // The view after a fresh load (the cached one when the load fails).
  InboxSnapshot Snapshot();
  // The view of the cached manifest, without touching the disk.
  InboxSnapshot CachedSnapshot();
  // The manifest as on disk now, without waiting: kErrSnapshotBusy when the
  // store or the lock file is busy. Nothing is cached or written.
  [[nodiscard]] base::Result<InboxSnapshot> TryFreshSnapshot();

  // Adds a prompt at the end of the queue, or answers an earlier request
  // with the same idempotency key again.
  [[nodiscard]] base::Result<InboxReceipt> Enqueue(EnqueueRequest request);

  // The item and its verified body; an ItemBodyError (wrapping the cause)
  // when only the metadata could be had.
  [[nodiscard]] base::Result<ItemRead> ReadItem(std::string_view id);
  // Replaces a pending item's body; request names what the caller asked
  // for, to recognise a repeat under key.
  [[nodiscard]] base::Result<InboxItemMeta> UpdateItemWithIdempotency(
      std::string_view id, std::string_view key, PromptEnvelope envelope,
      const PromptEnvelope& request);
  [[nodiscard]] base::Result<InboxItemMeta> UpdateItem(std::string_view id,
                                                       PromptEnvelope envelope);

  [[nodiscard]] base::Result<void> ClaimItem(std::string_view id);
  [[nodiscard]] base::Result<void> AckDequeue(std::string_view id);
  [[nodiscard]] base::Result<void> RetryItem(std::string_view id);
  [[nodiscard]] base::Result<void> SetState(std::string_view id, std::string_view state,
                                            std::string_view block_reason);
  [[nodiscard]] base::Result<void> MarkSteerConsumed(std::string_view id);
  [[nodiscard]] base::Result<void> MarkAcceptedSteerUncertain(std::string_view id,
                                                              std::string_view reason);
  // Looks id up exactly as given (no trimming).
  [[nodiscard]] base::Result<void> ConvertIntent(std::string_view id, std::string_view intent);
  [[nodiscard]] base::Result<void> MoveItem(std::string_view id, std::int64_t position);
  [[nodiscard]] base::Result<void> DeleteItem(std::string_view id);
  [[nodiscard]] base::Result<void> DeletePendingOrAcceptedItem(std::string_view id);
  [[nodiscard]] base::Result<void> DiscardPendingItems(const std::vector<std::string>& ids);
  [[nodiscard]] base::Result<void> DiscardPendingItemsOwned(const std::vector<std::string>& ids,
                                                            std::string_view source);
  // Discards the selected pending and accepted-steer items, leaving running
  // and consumed ones; answers the ids removed, in queue order.
  [[nodiscard]] base::Result<std::vector<std::string>> DiscardPendingItemsOwnedResult(
      const std::vector<std::string>& ids, std::string_view source);
  [[nodiscard]] base::Result<void> SetPaused(bool paused);
  [[nodiscard]] base::Result<void> PauseIfPending();
  [[nodiscard]] base::Result<void> ForcePause(bool recovered, std::int64_t count);
  // The next item to dispatch: the first queued follow-up, else the first
  // queued item; none while paused or read-only.
  std::optional<InboxItemMeta> NextQueued();

  // Turns the in-flight items that owns() no longer claims (all of them
  // without a predicate) into "uncertain" and pauses the inbox; answers how
  // many. Items held by another live process are never touched.
  [[nodiscard]] base::Result<int> RecoverOrphanedInFlightOwnedBy(const OwnershipPredicate& owns);
  [[nodiscard]] base::Result<int> RecoverOrphanedInFlight(const std::vector<std::string>& active);

 private:
  Store(std::string session, StoreOptions options);

  base::WallTime Now() const;
  std::string ManifestPath() const REQUIRES(mu_);
  std::string BlobsDir() const REQUIRES(mu_);
  std::string QuarantineDir() const REQUIRES(mu_);

  // Transactions: both locks held from Begin until the returned lock goes.
  [[nodiscard]] base::Result<filelock::Lock> BeginDiskTransactionLocked() REQUIRES(mu_);
  [[nodiscard]] base::Result<void> LoadOrInitLocked() REQUIRES(mu_);
  // Commits manifest and caches it. When the commit fails after the new
  // file may have been published, *landed tells whether disk holds it
  // (the cache then follows the disk).
  [[nodiscard]] base::Result<void> CommitManifestLocked(Manifest manifest, bool* landed = nullptr)
      REQUIRES(mu_);
  [[nodiscard]] base::Result<std::string> BlobPath(std::string_view stem) const REQUIRES(mu_);
  [[nodiscard]] base::Result<void> WriteBlobLocked(std::string_view stem, std::string_view bytes)
      REQUIRES(mu_);
  [[nodiscard]] base::Result<PromptEnvelope> ReadBlobLocked(std::string_view stem,
                                                            std::string_view checksum)
      REQUIRES(mu_);
  void RemoveBlobLocked(std::string_view stem) REQUIRES(mu_);
  [[nodiscard]] base::Result<void> QuarantineLocked(const std::string& path,
                                                    std::string_view reason, bool keep_original)
      REQUIRES(mu_);
  void GcOrphansLocked() REQUIRES(mu_);
  std::vector<InboxItemMeta> SalvageOrphanBlobsLocked() REQUIRES(mu_);
  bool OwnerGoneLocked(const Manifest& manifest, const InboxItemMeta& item) REQUIRES(mu_);

  InboxSnapshot SnapshotFromManifestLocked(const Manifest& manifest, bool readonly) const
      REQUIRES(mu_);
  InboxSnapshot SnapshotLocked() const REQUIRES(mu_);
  void NotifyLocked(const InboxSnapshot& snapshot) REQUIRES(mu_);
  // kErrInboxClosed or kErrReadOnly when the store may not change.
  [[nodiscard]] base::Result<void> MutableLocked() const REQUIRES(mu_);

  // The skeleton shared by the single-item operations: begins a
  // transaction, checks the store may change, runs change on a copy (it
  // returns whether there is anything to commit), commits, removes the
  // blobs named in *drop_blobs and notifies.
  using Change = std::function<base::Result<bool>(Manifest& copy, std::vector<std::string>& drop)>;
  [[nodiscard]] base::Result<void> MutateLocked(const Change& change) REQUIRES(mu_);
  [[nodiscard]] base::Result<void> Mutate(const Change& change);

  [[nodiscard]] base::Result<void> DeleteItemImpl(std::string_view id, bool accept_steer);
  [[nodiscard]] base::Result<std::vector<std::string>> DiscardImpl(
      const std::vector<std::string>& ids, std::string_view source, bool strict);
  [[nodiscard]] base::Result<void> TransitionAcceptedSteer(std::string_view id,
                                                           std::string_view target,
                                                           std::string_view reason,
                                                           bool consumed_is_done);
  // Removes the item at index from copy, remembering receipts for its keys.
  void RemoveItemLocked(Manifest& copy, size_t index, std::string_view disposition,
                        std::vector<std::string>& drop) REQUIRES(mu_);

  // Answers an enqueue from an earlier request with the same key, or
  // nullopt to go on.
  [[nodiscard]] base::Result<std::optional<InboxReceipt>> IdempotentReceiptLocked(
      std::string_view key, std::string_view hash) REQUIRES(mu_);
  // Whether an update of item_id is a replay under key (true), or may go on.
  [[nodiscard]] base::Result<bool> IdempotentAliasReplayLocked(std::string_view key,
                                                               std::string_view hash,
                                                               std::string_view item_id)
      REQUIRES(mu_);

  mutable base::Mutex mu_;
  std::string dir_ GUARDED_BY(mu_);
  std::string session_ GUARDED_BY(mu_);
  const std::string run_id_;
  const Limits limits_;
  fileutil::FileOps& ops_;
  const base::Clock& clock_;
  const std::chrono::milliseconds lock_wait_;
  Manifest man_ GUARDED_BY(mu_);
  bool readonly_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
  std::vector<ChangeListener> listeners_ GUARDED_BY(mu_);
  RunPresence presence_ GUARDED_BY(mu_);
  // Last member: joined first, so no notification outlives the store.
  base::ThreadSet notifications_;
};

// Receipt bookkeeping shared by enqueue and removals.
namespace detail {
// Records a receipt for each non-blank key and prunes the receipts.
void RememberReceipt(Manifest& manifest, const std::vector<std::string>& keys,
                     std::string_view item_id, std::string_view disposition, base::WallTime now);
// Drops receipts without a time or older than 7 days, then the oldest while
// more than 512 remain.
void PruneReceipts(Manifest& manifest, base::WallTime now);
// Binds key to item_id and hash.
void BindIdempotency(Manifest& manifest, const std::string& key, const std::string& item_id,
                     const std::string& hash);
}  // namespace detail

}  // namespace quillmar::sessioninbox
