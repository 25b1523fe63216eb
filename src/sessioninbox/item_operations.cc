// The operations on items already queued: reading and replacing bodies,
// the moves between states, ordering, removal and pausing. Each change is
// one transaction of store.cc.
#include <algorithm>
#include <set>

#include "base/mutex.h"
#include "base/text.h"
#include "sessioninbox/errors.h"
#include "sessioninbox/ids.h"
#include "sessioninbox/manifest.h"
#include "sessioninbox/preview.h"
#include "sessioninbox/store.h"

namespace quillmar::sessioninbox {

namespace {

std::string Trimmed(std::string_view text) { return std::string(base::TrimSpace(text)); }

void ClearPauseIfEmpty(Manifest& manifest) {
  if (!manifest.Items.empty()) return;
  manifest.Paused = false;
  manifest.Recovered = false;
  manifest.RecoveredCount = 0;
}

}  // namespace

base::Result<void> Store::MutateLocked(const Change& change) {
  base::Result<filelock::Lock> lock = BeginDiskTransactionLocked();
  if (!lock) return base::Fail(lock.error());
  if (base::Result<void> mutable_ok = MutableLocked(); !mutable_ok) return mutable_ok;
  Manifest copy = man_;
  std::vector<std::string> drop;
  base::Result<bool> changed = change(copy, drop);
  if (!changed) return base::Fail(changed.error());
  if (!*changed) return {};
  if (base::Result<void> committed = CommitManifestLocked(std::move(copy)); !committed) {
    return committed;
  }
  for (const std::string& stem : drop) RemoveBlobLocked(stem);
  NotifyLocked(SnapshotLocked());
  return {};
}

base::Result<void> Store::Mutate(const Change& change) {
  base::MutexLock guard(mu_);
  return MutateLocked(change);
}

void Store::RemoveItemLocked(Manifest& copy, size_t index, std::string_view disposition,
                             std::vector<std::string>& drop) {
  const InboxItemMeta item = copy.Items[index];
  std::vector<std::string> keys;
  for (const auto& [key, item_id] : copy.Idempotency) {
    if (item_id == item.Id) keys.push_back(key);
  }
  detail::RememberReceipt(copy, keys, item.Id, disposition, Now());
  for (const std::string& key : keys) {
    copy.Idempotency.erase(key);
    copy.IdempotencyHashes.erase(key);
  }
  copy.Items.erase(copy.Items.begin() + static_cast<std::ptrdiff_t>(index));
  ClearPauseIfEmpty(copy);
  drop.push_back(BlobNameFor(item));
}

base::Result<ItemRead> Store::ReadItem(std::string_view id) {
  const std::string wanted = Trimmed(id);
  base::MutexLock guard(mu_);
  base::Result<filelock::Lock> lock = BeginDiskTransactionLocked();
  if (!lock) return base::Fail(lock.error());
  if (closed_) return base::Fail(kErrInboxClosed);
  const InboxItemMeta* item = FindItem(man_, wanted);
  if (item == nullptr) return base::Fail(kErrItemNotFound);
  base::Result<PromptEnvelope> body = ReadBlobLocked(BlobNameFor(*item), item->Checksum);
  if (!body) return base::Fail(base::Make<ItemBodyError>(*item, body.error()));
  return ItemRead{.Item = *item, .Envelope = std::move(*body)};
}

base::Result<InboxItemMeta> Store::UpdateItem(std::string_view id, PromptEnvelope envelope) {
  return UpdateItemWithIdempotency(id, "", std::move(envelope), PromptEnvelope{});
}

base::Result<InboxItemMeta> Store::UpdateItemWithIdempotency(std::string_view id,
                                                             std::string_view key,
                                                             PromptEnvelope envelope,
                                                             const PromptEnvelope& request) {
  const std::string wanted = Trimmed(id);
  const std::string k = Trimmed(key);
  if (!k.empty() && !ValidIdempotencyKey(k)) {
    return base::Fail(base::New("sessioninbox: invalid idempotency key"));
  }
  NormalizeEnvelope(envelope);
  if (envelope.SubmitText.empty() && !HasInvocation(envelope)) return base::Fail(kErrEmptyBody);
  base::Result<EncodedBlob> blob = EncodeEnvelope(envelope);
  if (!blob) return base::Fail(blob.error());
  std::string hash;
  if (!k.empty()) {
    PromptEnvelope asked = request;
    CompleteEnqueueEnvelope(asked);
    base::Result<std::string> request_hash = IdempotencyRequestHash(asked);
    if (!request_hash) return base::Fail(request_hash.error());
    hash = std::move(*request_hash);
  }

  base::MutexLock guard(mu_);
  base::Result<filelock::Lock> lock = BeginDiskTransactionLocked();
  if (!lock) return base::Fail(lock.error());
  if (base::Result<void> mutable_ok = MutableLocked(); !mutable_ok) {
    return base::Fail(mutable_ok.error());
  }
  const InboxItemMeta* found = FindItem(man_, wanted);
  if (found == nullptr) return base::Fail(kErrItemNotFound);
  if (!IsPendingState(found->State)) return base::Fail(kErrInvalidState);
  base::Result<bool> replay = IdempotentAliasReplayLocked(k, hash, wanted);
  if (!replay) return base::Fail(replay.error());
  if (*replay) return *found;
  if (blob->Size > limits_.MaxItemBytes) return base::Fail(kErrItemTooLarge);
  if (TotalBytes(man_) - found->ByteSize + blob->Size > limits_.MaxTotalBytes) {
    return base::Fail(kErrByteLimit);
  }
  const std::string old_stem = BlobNameFor(*found);
  const std::string new_stem = found->Id + "." + NewRandomId();
  if (base::Result<void> written = WriteBlobLocked(new_stem, blob->Bytes); !written) {
    return base::Fail(written.error());
  }
  Manifest copy = man_;
  InboxItemMeta& item = *FindItem(copy, wanted);
  item.BlobName = new_stem;
  item.ByteSize = blob->Size;
  item.Checksum = blob->Checksum;
  item.Preview = PreviewText(envelope.DisplayText, kDefaultPreviewLimit);
  item.Refs = RefSummaries(envelope.Refs);
  item.UpdatedAt = Now();
  item.Revision = copy.Revision + 1;
  if (item.State == kStateBlocked) {
    item.State = std::string(kStateQueued);
    item.BlockReason.clear();
  }
  if (!k.empty()) detail::BindIdempotency(copy, k, item.Id, hash);
  bool landed = false;
  if (base::Result<void> committed = CommitManifestLocked(std::move(copy), &landed); !committed) {
    // Until the new manifest is on disk the old body stays in force.
    if (!landed) RemoveBlobLocked(new_stem);
    return base::Fail(committed.error());
  }
  if (old_stem != new_stem) RemoveBlobLocked(old_stem);
  NotifyLocked(SnapshotLocked());
  return *FindItem(man_, wanted);
}

base::Result<void> Store::ClaimItem(std::string_view id) {
  const std::string wanted = Trimmed(id);
  return Mutate([&](Manifest& copy, std::vector<std::string>&) REQUIRES(mu_) -> base::Result<bool> {
    if (copy.Paused) return base::Fail(kErrInboxPaused);
    InboxItemMeta* item = FindItem(copy, wanted);
    if (item == nullptr) return base::Fail(kErrItemNotFound);
    if (item->State != kStateQueued) return base::Fail(kErrInvalidState);
    item->State = std::string(kStateRunning);
    item->BlockReason.clear();
    item->UpdatedAt = Now();
    // The claimer now holds it: a load by another process recovers it only
    // once this run has gone.
    item->RunId = run_id_;
    return true;
  });
}

base::Result<void> Store::AckDequeue(std::string_view id) {
  const std::string wanted = Trimmed(id);
  return Mutate(
      [&](Manifest& copy, std::vector<std::string>& drop) REQUIRES(mu_) -> base::Result<bool> {
        int index = IndexOf(copy, wanted);
        if (index < 0) return base::Fail(kErrItemNotFound);
        if (!IsInFlightState(copy.Items[static_cast<size_t>(index)].State)) {
          return base::Fail(kErrInvalidState);
        }
        RemoveItemLocked(copy, static_cast<size_t>(index), kDispositionAcknowledged, drop);
        return true;
      });
}

base::Result<void> Store::RetryItem(std::string_view id) {
  const std::string wanted = Trimmed(id);
  return Mutate([&](Manifest& copy, std::vector<std::string>&) REQUIRES(mu_) -> base::Result<bool> {
    InboxItemMeta* item = FindItem(copy, wanted);
    if (item == nullptr) return base::Fail(kErrItemNotFound);
    if (item->State != kStateUncertain && item->State != kStateBlocked) {
      return base::Fail(kErrInvalidState);
    }
    item->State = std::string(kStateQueued);
    item->BlockReason.clear();
    item->UpdatedAt = Now();
    return true;
  });
}

base::Result<void> Store::SetState(std::string_view id, std::string_view state,
                                   std::string_view block_reason) {
  const std::string wanted = Trimmed(id);
  return Mutate([&](Manifest& copy, std::vector<std::string>&) REQUIRES(mu_) -> base::Result<bool> {
    InboxItemMeta* item = FindItem(copy, wanted);
    if (item == nullptr) return base::Fail(kErrItemNotFound);
    // A state outside the six fails the commit's validation.
    item->State = std::string(state);
    item->BlockReason = std::string(block_reason);
    item->UpdatedAt = Now();
    if (IsInFlightState(state)) item->RunId = run_id_;
    return true;
  });
}

base::Result<void> Store::TransitionAcceptedSteer(std::string_view id, std::string_view target,
                                                  std::string_view reason, bool consumed_is_done) {
  const std::string wanted = Trimmed(id);
  return Mutate([&](Manifest& copy, std::vector<std::string>&) REQUIRES(mu_) -> base::Result<bool> {
    InboxItemMeta* item = FindItem(copy, wanted);
    if (item == nullptr) return base::Fail(kErrItemNotFound);
    if (consumed_is_done && item->State == kStateSteerConsumed) return false;
    if (item->State != kStateSteerAccepted) return base::Fail(kErrInvalidState);
    item->State = std::string(target);
    item->BlockReason = std::string(reason);
    item->UpdatedAt = Now();
    return true;
  });
}

base::Result<void> Store::MarkSteerConsumed(std::string_view id) {
  return TransitionAcceptedSteer(id, kStateSteerConsumed, "", /*consumed_is_done=*/true);
}

base::Result<void> Store::MarkAcceptedSteerUncertain(std::string_view id, std::string_view reason) {
  return TransitionAcceptedSteer(id, kStateUncertain, reason, /*consumed_is_done=*/false);
}

base::Result<void> Store::ConvertIntent(std::string_view id, std::string_view intent) {
  const std::string wanted(id);
  return Mutate([&](Manifest& copy, std::vector<std::string>&) REQUIRES(mu_) -> base::Result<bool> {
    InboxItemMeta* item = FindItem(copy, wanted);
    if (item == nullptr) return base::Fail(kErrItemNotFound);
    if (!IsPendingState(item->State)) return base::Fail(kErrInvalidState);
    item->Intent = std::string(intent == kIntentSteer ? kIntentSteer : kIntentFollowup);
    item->UpdatedAt = Now();
    return true;
  });
}

base::Result<void> Store::MoveItem(std::string_view id, std::int64_t position) {
  const std::string wanted = Trimmed(id);
  return Mutate([&](Manifest& copy, std::vector<std::string>&) REQUIRES(mu_) -> base::Result<bool> {
    int index = IndexOf(copy, wanted);
    if (index < 0) return base::Fail(kErrItemNotFound);
    if (!IsPendingState(copy.Items[static_cast<size_t>(index)].State)) {
      return base::Fail(kErrInvalidState);
    }
    const auto last = static_cast<std::int64_t>(copy.Items.size()) - 1;
    const std::int64_t target = std::clamp<std::int64_t>(position, 0, last);
    if (target == index) return false;
    InboxItemMeta item = std::move(copy.Items[static_cast<size_t>(index)]);
    copy.Items.erase(copy.Items.begin() + index);
    copy.Items.insert(copy.Items.begin() + static_cast<std::ptrdiff_t>(target), std::move(item));
    return true;
  });
}

base::Result<void> Store::DeleteItemImpl(std::string_view id, bool accept_steer) {
  const std::string wanted = Trimmed(id);
  return Mutate(
      [&](Manifest& copy, std::vector<std::string>& drop) REQUIRES(mu_) -> base::Result<bool> {
        int index = IndexOf(copy, wanted);
        if (index < 0) return base::Fail(kErrItemNotFound);
        const std::string& state = copy.Items[static_cast<size_t>(index)].State;
        if (!IsPendingState(state) && !(accept_steer && state == kStateSteerAccepted)) {
          return base::Fail(kErrInvalidState);
        }
        RemoveItemLocked(copy, static_cast<size_t>(index), kDispositionDeleted, drop);
        return true;
      });
}

base::Result<void> Store::DeleteItem(std::string_view id) {
  return DeleteItemImpl(id, /*accept_steer=*/false);
}

base::Result<void> Store::DeletePendingOrAcceptedItem(std::string_view id) {
  return DeleteItemImpl(id, /*accept_steer=*/true);
}

base::Result<std::vector<std::string>> Store::DiscardImpl(const std::vector<std::string>& ids,
                                                          std::string_view source, bool strict) {
  std::set<std::string> wanted;
  for (const std::string& id : ids) {
    std::string trimmed = Trimmed(id);
    if (!trimmed.empty()) wanted.insert(std::move(trimmed));
  }
  std::vector<std::string> removed;
  if (wanted.empty()) return removed;
  auto selected = [&](const InboxItemMeta& item) {
    return wanted.contains(item.Id) && (source.empty() || item.Source == source);
  };
  base::Result<void> done = Mutate(
      [&](Manifest& copy, std::vector<std::string>& drop) REQUIRES(mu_) -> base::Result<bool> {
        removed.clear();
        if (strict) {
          for (const InboxItemMeta& item : copy.Items) {
            if (selected(item) && !IsPendingState(item.State)) return base::Fail(kErrInvalidState);
          }
        }
        for (size_t i = 0; i < copy.Items.size();) {
          const InboxItemMeta& item = copy.Items[i];
          if (selected(item) && (IsPendingState(item.State) || item.State == kStateSteerAccepted)) {
            removed.push_back(item.Id);
            RemoveItemLocked(copy, i, kDispositionDiscarded, drop);
          } else {
            ++i;
          }
        }
        return !removed.empty();
      });
  if (!done) return base::Fail(done.error());
  return removed;
}

base::Result<void> Store::DiscardPendingItems(const std::vector<std::string>& ids) {
  base::Result<std::vector<std::string>> done = DiscardImpl(ids, "", /*strict=*/true);
  if (!done) return base::Fail(done.error());
  return {};
}

base::Result<void> Store::DiscardPendingItemsOwned(const std::vector<std::string>& ids,
                                                   std::string_view source) {
  base::Result<std::vector<std::string>> done = DiscardImpl(ids, source, /*strict=*/true);
  if (!done) return base::Fail(done.error());
  return {};
}

base::Result<std::vector<std::string>> Store::DiscardPendingItemsOwnedResult(
    const std::vector<std::string>& ids, std::string_view source) {
  return DiscardImpl(ids, source, /*strict=*/false);
}

base::Result<void> Store::SetPaused(bool paused) {
  return Mutate([&](Manifest& copy, std::vector<std::string>&) REQUIRES(mu_) -> base::Result<bool> {
    if (copy.Paused == paused) return false;
    copy.Paused = paused;
    if (!paused) {
      copy.Recovered = false;
      copy.RecoveredCount = 0;
    }
    return true;
  });
}

base::Result<void> Store::PauseIfPending() {
  return Mutate([&](Manifest& copy, std::vector<std::string>&) REQUIRES(mu_) -> base::Result<bool> {
    if (copy.Items.empty() || copy.Paused) return false;
    copy.Paused = true;
    return true;
  });
}

base::Result<void> Store::ForcePause(bool recovered, std::int64_t count) {
  base::MutexLock guard(mu_);
  base::Result<filelock::Lock> lock = BeginDiskTransactionLocked();
  if (!lock) return base::Fail(lock.error());
  // A newer schema's inbox is always paused already.
  if (readonly_) return {};
  if (closed_) return base::Fail(kErrInboxClosed);
  Manifest copy = man_;
  copy.Paused = true;
  if (recovered) {
    copy.Recovered = true;
    if (count > 0) copy.RecoveredCount = count;
  }
  if (base::Result<void> committed = CommitManifestLocked(std::move(copy)); !committed) {
    return committed;
  }
  NotifyLocked(SnapshotLocked());
  return {};
}

std::optional<InboxItemMeta> Store::NextQueued() {
  base::MutexLock guard(mu_);
  // Without the lock file the cached manifest answers.
  if (base::Result<filelock::Lock> lock = BeginDiskTransactionLocked(); lock) lock->Release();
  if (man_.Paused || readonly_) return std::nullopt;
  for (const InboxItemMeta& item : man_.Items) {
    if (item.State == kStateQueued && item.Intent == kIntentFollowup) return item;
  }
  for (const InboxItemMeta& item : man_.Items) {
    if (item.State == kStateQueued) return item;
  }
  return std::nullopt;
}

}  // namespace quillmar::sessioninbox
