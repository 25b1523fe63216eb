// Enqueue and the idempotency rules: a repeated request under the same key
// gets the first answer again instead of a second item, for as long as the
// item is queued and for 7 days after it left.
#include <algorithm>

#include "base/mutex.h"
#include "base/text.h"
#include "sessioninbox/errors.h"
#include "sessioninbox/ids.h"
#include "sessioninbox/manifest.h"
#include "sessioninbox/preview.h"
#include "sessioninbox/store.h"

namespace quillmar::sessioninbox {

namespace {

constexpr std::chrono::seconds kReceiptLifetime{7 * 24 * 3600};
constexpr size_t kMaxReceipts = 512;

bool ReceiptExpired(const IdempotencyReceipt& receipt, base::WallTime now) {
  return receipt.CompletedAt == base::kZeroTime || now - receipt.CompletedAt > kReceiptLifetime;
}

}  // namespace

namespace detail {

void PruneReceipts(Manifest& manifest, base::WallTime now) {
  std::erase_if(manifest.Receipts,
                [&](const auto& entry) { return ReceiptExpired(entry.second, now); });
  while (manifest.Receipts.size() > kMaxReceipts) {
    auto oldest = std::min_element(
        manifest.Receipts.begin(), manifest.Receipts.end(),
        [](const auto& a, const auto& b) { return a.second.CompletedAt < b.second.CompletedAt; });
    manifest.Receipts.erase(oldest);
  }
}

void RememberReceipt(Manifest& manifest, const std::vector<std::string>& keys,
                     std::string_view item_id, std::string_view disposition, base::WallTime now) {
  for (const std::string& key : keys) {
    if (base::TrimSpace(key).empty()) continue;
    auto hash = manifest.IdempotencyHashes.find(key);
    manifest.Receipts[key] = IdempotencyReceipt{
        .ItemId = std::string(item_id),
        .RequestHash = hash == manifest.IdempotencyHashes.end() ? "" : hash->second,
        .Disposition = std::string(disposition),
        .CompletedAt = now,
    };
  }
  PruneReceipts(manifest, now);
}

void BindIdempotency(Manifest& manifest, const std::string& key, const std::string& item_id,
                     const std::string& hash) {
  manifest.Idempotency[key] = item_id;
  manifest.IdempotencyHashes[key] = hash;
}

}  // namespace detail

base::Result<std::optional<InboxReceipt>> Store::IdempotentReceiptLocked(std::string_view key,
                                                                         std::string_view hash) {
  if (key.empty()) return std::optional<InboxReceipt>();
  InboxSnapshot view = SnapshotLocked();
  auto replay = [&](std::string item_id, std::int64_t position) REQUIRES(mu_) {
    return std::optional<InboxReceipt>(InboxReceipt{
        .ItemId = std::move(item_id),
        .Disposition = std::string(kDispositionIdempotentHit),
        .Position = position,
        .Paused = man_.Paused,
        .Capacity = view.Capacity,
        .Idempotent = true,
    });
  };
  const std::string k(key);
  if (auto bound = man_.Idempotency.find(k); bound != man_.Idempotency.end()) {
    if (int index = IndexOf(man_, bound->second); index >= 0) {
      auto stored = man_.IdempotencyHashes.find(k);
      if (stored != man_.IdempotencyHashes.end() && !stored->second.empty() &&
          stored->second != hash) {
        return base::Fail(kErrIdempotencyConflict);
      }
      return replay(bound->second, index + 1);
    }
  }
  auto receipt = man_.Receipts.find(k);
  if (receipt == man_.Receipts.end() || ReceiptExpired(receipt->second, Now())) {
    return std::optional<InboxReceipt>();
  }
  if (receipt->second.RequestHash != hash) return base::Fail(kErrIdempotencyConflict);
  return replay(receipt->second.ItemId, 0);
}

base::Result<bool> Store::IdempotentAliasReplayLocked(std::string_view key, std::string_view hash,
                                                      std::string_view item_id) {
  if (key.empty()) return false;
  const std::string k(key);
  if (auto bound = man_.Idempotency.find(k); bound != man_.Idempotency.end()) {
    auto stored = man_.IdempotencyHashes.find(k);
    bool same_input =
        stored == man_.IdempotencyHashes.end() || stored->second.empty() || stored->second == hash;
    if (bound->second == item_id && same_input) return true;
    return base::Fail(kErrIdempotencyConflict);
  }
  auto receipt = man_.Receipts.find(k);
  if (receipt == man_.Receipts.end() || ReceiptExpired(receipt->second, Now())) return false;
  if (receipt->second.RequestHash == hash && receipt->second.ItemId == item_id) return true;
  return base::Fail(kErrIdempotencyConflict);
}

base::Result<InboxReceipt> Store::Enqueue(EnqueueRequest request) {
  PromptEnvelope& envelope = request.Envelope;
  CompleteEnqueueEnvelope(envelope);
  if (envelope.SubmitText.empty() && envelope.DisplayText.empty() && envelope.RawText.empty() &&
      !HasInvocation(envelope)) {
    return base::Fail(kErrEmptyBody);
  }
  const std::string_view intent = request.Intent == kIntentSteer ? kIntentSteer : kIntentFollowup;
  const std::string key = FirstNonEmpty({request.Idempotency, envelope.IdempotencyKey});
  if (!key.empty() && !ValidIdempotencyKey(key)) {
    return base::Fail(base::New("sessioninbox: invalid idempotency key"));
  }
  const std::string source = FirstNonEmpty({request.Source, envelope.Source});
  base::Result<EncodedBlob> blob = EncodeEnvelope(envelope);
  if (!blob) return base::Fail(blob.error());
  base::Result<std::string> hash = IdempotencyRequestHash(envelope);
  if (!hash) return base::Fail(hash.error());

  base::MutexLock guard(mu_);
  base::Result<filelock::Lock> lock = BeginDiskTransactionLocked();
  if (!lock) return base::Fail(lock.error());
  if (base::Result<void> mutable_ok = MutableLocked(); !mutable_ok) {
    return base::Fail(mutable_ok.error());
  }
  base::Result<std::optional<InboxReceipt>> replay = IdempotentReceiptLocked(key, *hash);
  if (!replay) return base::Fail(replay.error());
  if (const std::optional<InboxReceipt>& hit = *replay; hit.has_value()) return *hit;
  if (blob->Size > limits_.MaxItemBytes) return base::Fail(kErrItemTooLarge);
  if (static_cast<std::int64_t>(man_.Items.size()) >= limits_.MaxItems) {
    return base::Fail(kErrItemLimit);
  }
  if (TotalBytes(man_) + blob->Size > limits_.MaxTotalBytes) return base::Fail(kErrByteLimit);

  const base::WallTime now = Now();
  InboxItemMeta item{
      .Id = NewRandomId(),
      .SessionId = FirstNonEmpty({request.SessionId, AgentBranchId(session_)}),
      .Intent = std::string(intent),
      .State = std::string(kStateQueued),
      .Revision = man_.Revision + 1,
      .Source = source,
      .CreatedAt = now,
      .UpdatedAt = now,
      .Preview = PreviewText(envelope.DisplayText, kDefaultPreviewLimit),
      .ByteSize = blob->Size,
      .Checksum = blob->Checksum,
      .IdempotencyKey = key,
      .Refs = RefSummaries(envelope.Refs),
      .RunId = run_id_,
  };
  item.BlobName = item.Id;
  if (base::Result<void> written = WriteBlobLocked(item.Id, blob->Bytes); !written) {
    return base::Fail(written.error());
  }
  Manifest copy = man_;
  copy.Items.push_back(item);
  if (!key.empty()) detail::BindIdempotency(copy, key, item.Id, *hash);
  bool landed = false;
  if (base::Result<void> committed = CommitManifestLocked(std::move(copy), &landed); !committed) {
    if (!landed) RemoveBlobLocked(item.Id);
    return base::Fail(committed.error());
  }
  InboxSnapshot view = SnapshotLocked();
  NotifyLocked(view);
  return InboxReceipt{
      .ItemId = item.Id,
      .Disposition = std::string(kDispositionQueuedFollowup),
      .Position = static_cast<std::int64_t>(man_.Items.size()),
      .Paused = man_.Paused,
      .Capacity = view.Capacity,
  };
}

}  // namespace quillmar::sessioninbox
