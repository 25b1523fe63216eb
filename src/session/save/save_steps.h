// The steps of a save that other parts of the session store own: the write
// authority gate, the event log and its index, the display index and the
// in-place checkpoint append, the write decision with its revision
// reservation, and the listing projection. The save pipeline (save.h) runs
// them in its fixed order; DefaultSaveSteps() is the store's own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/result.h"
#include "session/eventlog/event_log.h"
#include "session/save/snapshot_write_decision.h"
#include "session/session.h"
#include "session/user_message.h"

namespace quillmar::session::save {

// The save modes; the number is logged as "mode".
enum class SaveMode : uint8_t {
  kSnapshot = 0,        // Save, SaveSnapshot
  kRewrite = 1,         // SaveRewrite, a tool checkpoint of a rewrite
  kRewriteCompact = 2,  // SaveRewriteCompact: always a compacted log
  kToolCheckpoint = 3,  // SaveToolCheckpoint: no display index, no observer
};

class SaveSteps {
 public:
  virtual ~SaveSteps() = default;

  // Begins a save on the session's bound write authority when it requires
  // one; the returned function ends it and runs exactly once.
  [[nodiscard]] virtual base::Result<std::function<void()>> RequireWriteAuthorityForSave(
      Session& session, std::string_view path) = 0;
  // Warns once per path when this process holds no lease on it.
  virtual void ObserveUnleasedSessionWrite(std::string_view path, SaveMode mode) = 0;
  // Rebuilds a missing or empty checkpoint from a usable event log.
  [[nodiscard]] virtual base::Result<void> HealEmptyCheckpointFromWal(std::string_view path) = 0;

  [[nodiscard]] virtual base::Result<eventlog::SessionEventLogProbe> ProbeEventLog(
      std::string_view path) = 0;
  [[nodiscard]] virtual base::Result<void> RepairEventLogTail(std::string_view path) = 0;

  // The write decision and, unless it is a no-op, the revision reservation.
  [[nodiscard]] virtual base::Result<SnapshotWriteDecision> ClassifySnapshotWriteForCommit(
      Session& session, std::string_view path, std::span<const Message> snapshot, uint64_t version,
      bool rewrite, SaveMode mode, const base::Sha256Digest& digest) = 0;

  [[nodiscard]] virtual base::Result<void> AppendAppendEvent(std::string_view path,
                                                             int64_t message_index,
                                                             std::span<const Message> new_messages,
                                                             int64_t base_revision,
                                                             const base::Sha256Digest& digest) = 0;
  [[nodiscard]] virtual base::Result<void> AppendReplaceEvent(std::string_view path,
                                                              std::span<const Message> messages,
                                                              int64_t base_revision,
                                                              std::string_view reason,
                                                              const base::Sha256Digest& digest) = 0;
  [[nodiscard]] virtual base::Result<void> CompactEventLog(std::string_view path,
                                                           std::span<const Message> messages,
                                                           int64_t base_revision,
                                                           std::string_view reason,
                                                           const base::Sha256Digest& digest) = 0;
  [[nodiscard]] virtual base::Result<void> WriteEventIndex(std::string_view path,
                                                           std::span<const Message> messages,
                                                           int64_t revision,
                                                           const base::Sha256Digest& digest) = 0;

  // Appends messages[previous_count..] to the checkpoint in place when the
  // display index proves the checkpoint holds exactly previous_count
  // messages at base_revision; false (nothing written) otherwise.
  [[nodiscard]] virtual base::Result<bool> AppendDisplayReadModel(std::string_view path,
                                                                  std::span<const Message> messages,
                                                                  int64_t previous_count,
                                                                  int64_t base_revision) = 0;
  // Extends the display index from previous_count, or rebuilds it (-1).
  [[nodiscard]] virtual base::Result<void> RefreshDisplayIndex(
      std::string_view path, std::span<const Message> messages, int64_t revision,
      int64_t previous_count, const base::Sha256Digest& digest) = 0;
  // The message count the display index records; nothing when unreadable.
  virtual std::optional<int64_t> DisplayIndexMessageCount(std::string_view path) = 0;

  // Best effort: the listing projection for exactly this revision and
  // digest, when the metadata still records them.
  virtual void PersistListingProjection(std::string_view path, const SessionPreview& preview,
                                        int64_t revision, std::string_view digest_hex) = 0;

  // Takes the session's lease without waiting; the function releases it.
  [[nodiscard]] virtual base::Result<std::function<void()>> TryAcquireSessionLease(
      std::string_view path) = 0;
};

// The store's own steps.
SaveSteps& DefaultSaveSteps();

}  // namespace quillmar::session::save
