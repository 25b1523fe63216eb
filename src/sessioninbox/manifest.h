// The manifest of an inbox in memory: making, checking and reading it, and
// the lookups every operation uses. A change is always made on a copy
// (Manifest is a plain value) and adopted only once that copy is committed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "sessioninbox/records.h"

namespace quillmar::sessioninbox {

// A new, empty manifest of the current schema stamped with run_id.
Manifest EmptyManifest(std::string run_id, base::WallTime now);

// The first fault of manifest, in a fixed order of checks; allow_newer
// (a schema above 2) skips the intent, state and idempotency checks. The
// messages carry no prefix.
[[nodiscard]] base::Result<void> ValidateManifest(const Manifest& manifest, bool allow_newer);

// Parses and checks "manifest.json"; a null "items" reads as an empty queue.
[[nodiscard]] base::Result<Manifest> DecodeManifest(std::string_view text);

// The stem of an item's blob: its trimmed blob name, else its id.
std::string BlobNameFor(const InboxItemMeta& item);

// The 0-based place of the item with id, or -1.
int IndexOf(const Manifest& manifest, std::string_view id);
// The item with id, or nullptr.
InboxItemMeta* FindItem(Manifest& manifest, std::string_view id);
const InboxItemMeta* FindItem(const Manifest& manifest, std::string_view id);

// The sum of the items' byte sizes.
std::int64_t TotalBytes(const Manifest& manifest);

// What the manifest keeps of an envelope's frozen references.
std::vector<RefSummary> RefSummaries(const std::vector<RefSnapshot>& refs);

}  // namespace quillmar::sessioninbox
