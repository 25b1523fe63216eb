// The records of a session's inbox: the queued prompt bodies, the manifest
// that lists them with their states and idempotency keys, and the views and
// receipts handed to callers. Their JSON forms are in inbox_json.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/time_format.h"

namespace quillmar::sessioninbox {

// How a queued prompt is used: a turn of its own, or text injected into the
// turn that is running.
inline constexpr std::string_view kIntentFollowup = "followup";
inline constexpr std::string_view kIntentSteer = "steer";

// Item states. Queued, blocked and uncertain are pending; running and the
// two steer states are in flight (someone holds the item).
inline constexpr std::string_view kStateQueued = "queued";
inline constexpr std::string_view kStateBlocked = "blocked";
inline constexpr std::string_view kStateUncertain = "uncertain";
inline constexpr std::string_view kStateRunning = "running";
inline constexpr std::string_view kStateSteerAccepted = "steer_accepted";
inline constexpr std::string_view kStateSteerConsumed = "steer_consumed";

// Outcome words of receipts; an item that leaves the inbox is acknowledged,
// deleted or discarded, never in a state of that name.
inline constexpr std::string_view kDispositionQueuedFollowup = "queued_followup";
inline constexpr std::string_view kDispositionIdempotentHit = "idempotent_hit";
inline constexpr std::string_view kDispositionAcknowledged = "acknowledged";
inline constexpr std::string_view kDispositionDeleted = "deleted";
inline constexpr std::string_view kDispositionDiscarded = "discarded";

// The manifest schema this program writes; a higher one was written by a
// newer program and makes the inbox read-only.
inline constexpr std::int64_t kSchemaVersion = 2;

// The reason given to in-flight items whose holder is gone.
inline constexpr std::string_view kOrphanedReason = "in-flight owner is no longer active";

bool ValidInboxIntent(std::string_view intent);
bool ValidInboxState(std::string_view state);
bool IsPendingState(std::string_view state);
bool IsInFlightState(std::string_view state);

// One command or skill invocation inside a prompt.
struct StructuredInvocation {
  std::string Name;
  std::string Kind;
  std::int64_t Offset = 0;
  std::map<std::string, std::string> Args;
  std::string Display;
};

// A reference whose content was frozen when the prompt was queued. Content
// holds raw bytes.
struct RefSnapshot {
  std::string Kind;
  std::string Path;
  std::string DisplayPath;
  std::string RepoIdentity;
  std::string Commit;
  std::int64_t RangeStart = 0;
  std::int64_t RangeEnd = 0;
  std::string Content;
  std::string ContentSha;
  bool Truncated = false;
  std::string Server;
  std::string Uri;
};

// The body of one queued prompt: the whole content of its blob file.
struct PromptEnvelope {
  std::string DisplayText;
  std::string RawText;
  std::string SubmitText;
  std::optional<StructuredInvocation> Invocation;
  std::vector<StructuredInvocation> Invocations;
  std::string Format;
  std::vector<std::string> Attachments;
  std::vector<RefSnapshot> Refs;
  std::string FrozenRefBlock;
  std::vector<std::string> FrozenImages;
  std::vector<std::string> ReferenceErrors;
  std::vector<std::string> ExplicitRefs;
  std::string IdempotencyKey;
  std::string Source;
  std::map<std::string, std::string> Extra;
};

// What the manifest keeps of one frozen reference.
struct RefSummary {
  std::string Kind;
  std::string Path;
  std::string Commit;
  std::int64_t Bytes = 0;
  std::string Preview;
};

// The manifest entry of one item.
struct InboxItemMeta {
  std::string Id;
  std::string SessionId;
  std::string Intent;
  std::string State;
  std::int64_t Revision = 0;
  std::string BlobName;
  std::string Source;
  base::WallTime CreatedAt = base::kZeroTime;
  base::WallTime UpdatedAt = base::kZeroTime;
  std::string Preview;
  std::int64_t ByteSize = 0;
  std::string Checksum;
  std::string IdempotencyKey;
  std::vector<RefSummary> Refs;
  std::string BlockReason;
  // The run that created the item, or that last took it in flight: the
  // holder whose liveness decides whether a load may recover it.
  std::string RunId;
};

// The outcome of an idempotency key whose item has left the inbox.
struct IdempotencyReceipt {
  std::string ItemId;
  std::string RequestHash;
  std::string Disposition;
  base::WallTime CompletedAt = base::kZeroTime;
};

// The content of "manifest.json".
struct Manifest {
  std::int64_t SchemaVersion = kSchemaVersion;
  std::int64_t Revision = 0;
  std::string RunId;
  bool Paused = false;
  bool Recovered = false;
  std::int64_t RecoveredCount = 0;
  std::vector<InboxItemMeta> Items;
  std::map<std::string, std::string> Idempotency;
  std::map<std::string, std::string> IdempotencyHashes;
  std::map<std::string, IdempotencyReceipt> Receipts;
  base::WallTime UpdatedAt = base::kZeroTime;
};

struct Capacity {
  std::int64_t Items = 0;
  std::int64_t MaxItems = 0;
  std::int64_t Bytes = 0;
  std::int64_t MaxBytes = 0;
  std::int64_t MaxItemBytes = 0;
};

// The view of an inbox given to callers and change listeners.
struct InboxSnapshot {
  std::int64_t SchemaVersion = 0;
  std::int64_t Revision = 0;
  bool Paused = false;
  bool Recovered = false;
  std::int64_t RecoveredCount = 0;
  bool Readonly = false;
  std::string RunId;
  std::string SessionPath;
  std::vector<InboxItemMeta> Items;
  struct Capacity Capacity;
};

// The answer to an enqueue.
struct InboxReceipt {
  std::string ItemId;
  std::string Disposition;
  std::int64_t Position = 0;
  bool Paused = false;
  struct Capacity Capacity;
  bool Idempotent = false;
};

inline constexpr std::int64_t kDefaultMaxItems = 64;
inline constexpr std::int64_t kDefaultMaxItemBytes = 4 << 20;
inline constexpr std::int64_t kDefaultMaxTotalBytes = 64 << 20;

struct Limits {
  std::int64_t MaxItems = 0;
  std::int64_t MaxItemBytes = 0;
  std::int64_t MaxTotalBytes = 0;
};

// Limits with every value below 1 replaced by its default.
Limits WithDefaults(Limits limits);

struct EnqueueRequest {
  std::string Intent;
  PromptEnvelope Envelope;
  std::string Source;
  std::string Idempotency;
  std::string SessionId;
};

}  // namespace quillmar::sessioninbox
