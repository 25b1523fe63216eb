#include "sessioninbox/manifest.h"

#include <set>

#include "base/text.h"
#include "sessioninbox/ids.h"
#include "sessioninbox/inbox_json.h"
#include "sessioninbox/preview.h"

namespace quillmar::sessioninbox {

namespace {

constexpr int kRefPreviewLimit = 40;

}  // namespace

bool ValidInboxIntent(std::string_view intent) {
  return intent == kIntentFollowup || intent == kIntentSteer;
}

bool IsPendingState(std::string_view state) {
  return state == kStateQueued || state == kStateBlocked || state == kStateUncertain;
}

bool IsInFlightState(std::string_view state) {
  return state == kStateRunning || state == kStateSteerAccepted || state == kStateSteerConsumed;
}

bool ValidInboxState(std::string_view state) {
  return IsPendingState(state) || IsInFlightState(state);
}

Limits WithDefaults(Limits limits) {
  if (limits.MaxItems < 1) limits.MaxItems = kDefaultMaxItems;
  if (limits.MaxItemBytes < 1) limits.MaxItemBytes = kDefaultMaxItemBytes;
  if (limits.MaxTotalBytes < 1) limits.MaxTotalBytes = kDefaultMaxTotalBytes;
  return limits;
}

Manifest EmptyManifest(std::string run_id, base::WallTime now) {
  Manifest manifest;
  manifest.RunId = std::move(run_id);
  manifest.UpdatedAt = now;
  return manifest;
}

base::Result<void> ValidateManifest(const Manifest& manifest, bool allow_newer) {
  if (manifest.SchemaVersion < 0 || manifest.Revision < 0) {
    return base::Failf("invalid manifest version or revision");
  }
  std::set<std::string_view> ids;
  for (const InboxItemMeta& item : manifest.Items) {
    if (!ValidBlobStem(item.Id) || !ValidBlobStem(BlobNameFor(item))) {
      return base::Failf("invalid inbox item path");
    }
    if (!ids.insert(item.Id).second) return base::Failf("duplicate inbox item id");
    if (item.ByteSize < 0) return base::Failf("negative inbox item size");
    if (!allow_newer && (!ValidInboxIntent(item.Intent) || !ValidInboxState(item.State))) {
      return base::Failf("invalid inbox item intent or state");
    }
    if (!item.Checksum.empty() && !ValidSha256(item.Checksum)) {
      return base::Failf("invalid inbox item checksum");
    }
  }
  if (allow_newer) return {};
  for (const auto& [key, item_id] : manifest.Idempotency) {
    if (!ValidIdempotencyKey(key)) return base::Failf("invalid idempotency key");
    if (!ids.contains(item_id)) return base::Failf("idempotency key references missing item");
    auto hash = manifest.IdempotencyHashes.find(key);
    std::string_view stored =
        hash == manifest.IdempotencyHashes.end() ? std::string_view() : hash->second;
    if (!stored.empty() && !ValidSha256(stored)) {
      return base::Failf("invalid idempotency request hash");
    }
    if (stored.empty() && manifest.SchemaVersion > 1) {
      return base::Failf("missing idempotency request hash");
    }
  }
  for (const auto& [key, receipt] : manifest.Receipts) {
    if (!ValidIdempotencyKey(key) || !ValidBlobStem(receipt.ItemId) ||
        !ValidSha256(receipt.RequestHash)) {
      return base::Failf("invalid idempotency receipt");
    }
  }
  return {};
}

base::Result<Manifest> DecodeManifest(std::string_view text) {
  base::Result<Manifest> manifest = ParseManifest(text);
  if (!manifest) return manifest;
  if (base::Result<void> valid =
          ValidateManifest(*manifest, manifest->SchemaVersion > kSchemaVersion);
      !valid) {
    return base::Fail(valid.error());
  }
  return manifest;
}

std::string BlobNameFor(const InboxItemMeta& item) {
  std::string_view name = base::TrimSpace(item.BlobName);
  return name.empty() ? item.Id : std::string(name);
}

int IndexOf(const Manifest& manifest, std::string_view id) {
  for (size_t i = 0; i < manifest.Items.size(); ++i) {
    if (manifest.Items[i].Id == id) return static_cast<int>(i);
  }
  return -1;
}

InboxItemMeta* FindItem(Manifest& manifest, std::string_view id) {
  int index = IndexOf(manifest, id);
  return index < 0 ? nullptr : &manifest.Items[static_cast<size_t>(index)];
}

const InboxItemMeta* FindItem(const Manifest& manifest, std::string_view id) {
  int index = IndexOf(manifest, id);
  return index < 0 ? nullptr : &manifest.Items[static_cast<size_t>(index)];
}

std::int64_t TotalBytes(const Manifest& manifest) {
  std::int64_t total = 0;
  for (const InboxItemMeta& item : manifest.Items) total += item.ByteSize;
  return total;
}

std::vector<RefSummary> RefSummaries(const std::vector<RefSnapshot>& refs) {
  std::vector<RefSummary> out;
  out.reserve(refs.size());
  for (const RefSnapshot& ref : refs) {
    out.push_back(RefSummary{
        .Kind = ref.Kind,
        .Path = FirstNonEmpty({ref.DisplayPath, ref.Path}),
        .Commit = ref.Commit,
        .Bytes = static_cast<std::int64_t>(ref.Content.size()),
        .Preview = PreviewText(ref.Content, kRefPreviewLimit),
    });
  }
  return out;
}

}  // namespace quillmar::sessioninbox
