#include "session/save/save_steps.h"

#include <memory>
#include <utility>

#include "base/context.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/event_index.h"
#include "session/eventlog/event_log.h"
#include "session/eventlog/session_load.h"
#include "session/lease/session_lease.h"
#include "session/lease/session_write_authority.h"
#include "session/listing/display_index.h"
#include "session/listing/display_index_memo.h"
#include "session/listing/display_read_model.h"
#include "session/listing/listing_projection.h"
#include "session/save/snapshot_write_decision.h"

namespace quillmar::session::save {
namespace {

// One save reads the display index for the observer's count, for the proof
// of the in-place append and for its extension: once, through this memo.
// Saves run on many threads; each keeps its own.
listing::DisplayIndexMemo& ThreadDisplayIndexMemo() {
  thread_local listing::DisplayIndexMemo memo;
  return memo;
}

base::Result<listing::SessionDisplayIndex> ReadThroughMemo(const std::string& index_path) {
  return ThreadDisplayIndexMemo().Read(index_path);
}

class StoreSaveSteps final : public SaveSteps {
 public:
  base::Result<std::function<void()>> RequireWriteAuthorityForSave(Session& session,
                                                                   std::string_view path) override {
    base::Result<ActiveSave> save = session.RequireWriteAuthorityForSave(path);
    if (!save) return base::Fail(std::move(save).error());
    auto held = std::make_shared<ActiveSave>(*std::move(save));
    return std::function<void()>([held] { held->Finish(); });
  }

  void ObserveUnleasedSessionWrite(std::string_view path, SaveMode mode) override {
    session::lease::ObserveUnleasedSessionWrite(path, static_cast<int>(mode));
  }

  base::Result<void> HealEmptyCheckpointFromWal(std::string_view path) override {
    return session::eventlog::HealEmptyCheckpointFromWal(path);
  }

  base::Result<eventlog::SessionEventLogProbe> ProbeEventLog(std::string_view path) override {
    return eventlog::ProbeSessionEventLogWithLimits(path);
  }

  base::Result<void> RepairEventLogTail(std::string_view path) override {
    return eventlog::RepairSessionEventLogTail(path);
  }

  base::Result<SnapshotWriteDecision> ClassifySnapshotWriteForCommit(
      Session& session, std::string_view path, std::span<const Message> snapshot, uint64_t version,
      bool rewrite, SaveMode mode, const base::Sha256Digest& digest) override {
    const SnapshotWriteSources sources = StoreSnapshotWriteSources();
    base::Result<SnapshotWriteDecision> decision = ClassifySnapshotWrite(
        session, path,
        SnapshotToWrite{
            .Messages = snapshot, .Version = version, .Digest = digest, .Rewrite = rewrite},
        sources);
    if (!decision) return decision;
    // Content already stored with its digest recorded needs no new
    // revision; anything else reserves one before the first write.
    if (decision->Unchanged && mode != SaveMode::kRewriteCompact && !decision->MetadataStale) {
      return decision;
    }
    eventlog::BranchMetaWriter writer;
    base::Result<int64_t> reserved = listing::InvalidateSessionListingProjection(path, writer);
    if (!reserved) return base::Fail(std::move(reserved).error());
    decision->ReservedRevision = *reserved;
    return decision;
  }

  base::Result<void> AppendAppendEvent(std::string_view path, int64_t message_index,
                                       std::span<const Message> new_messages, int64_t base_revision,
                                       const base::Sha256Digest& digest) override {
    return eventlog::AppendSessionAppendEvent(path, message_index, new_messages, base_revision,
                                              digest);
  }

  base::Result<void> AppendReplaceEvent(std::string_view path, std::span<const Message> messages,
                                        int64_t base_revision, std::string_view reason,
                                        const base::Sha256Digest& digest) override {
    return eventlog::AppendSessionReplaceEvent(path, messages, base_revision, reason, digest);
  }

  base::Result<void> CompactEventLog(std::string_view path, std::span<const Message> messages,
                                     int64_t base_revision, std::string_view reason,
                                     const base::Sha256Digest& digest) override {
    return eventlog::CompactSessionEventLog(path, messages, base_revision, reason, digest);
  }

  base::Result<void> WriteEventIndex(std::string_view path, std::span<const Message> messages,
                                     int64_t revision, const base::Sha256Digest& digest) override {
    return eventlog::WriteSessionEventIndexContext(
        base::Background(), path, static_cast<int64_t>(messages.size()), revision, digest);
  }

  base::Result<bool> AppendDisplayReadModel(std::string_view path,
                                            std::span<const Message> messages,
                                            int64_t previous_count,
                                            int64_t base_revision) override {
    return listing::AppendSessionDisplayReadModelWith(path, ReadThroughMemo, messages,
                                                      previous_count, base_revision);
  }

  base::Result<void> RefreshDisplayIndex(std::string_view path, std::span<const Message> messages,
                                         int64_t revision, int64_t previous_count,
                                         const base::Sha256Digest& digest) override {
    base::Result<void> refreshed = listing::RefreshSessionDisplayIndexWith(
        path, ReadThroughMemo, messages, revision, previous_count, digest);
    // The file now holds another index (or, after a failure, may).
    ThreadDisplayIndexMemo().Forget();
    return refreshed;
  }

  std::optional<int64_t> DisplayIndexMessageCount(std::string_view path) override {
    const std::string index_path = listing::SessionDisplayIndexPath(path);
    if (index_path.empty()) return std::nullopt;
    base::Result<listing::SessionDisplayIndex> index = ReadThroughMemo(index_path);
    if (!index) return std::nullopt;
    return index->MessageCount;
  }

  void PersistListingProjection(std::string_view path, const SessionPreview& preview,
                                int64_t revision, std::string_view digest_hex) override {
    eventlog::BranchMetaWriter writer;
    listing::PersistSessionListingPreview(path, preview, revision, digest_hex, writer);
  }

  base::Result<std::function<void()>> TryAcquireSessionLease(std::string_view path) override {
    base::Result<std::shared_ptr<lease::SessionLease>> lease =
        session::lease::TryAcquireSessionLease(path);
    if (!lease) return base::Fail(std::move(lease).error());
    return std::function<void()>([lease = *std::move(lease)] { lease->Release(); });
  }
};

}  // namespace

SaveSteps& DefaultSaveSteps() {
  static StoreSaveSteps steps;
  return steps;
}

}  // namespace quillmar::session::save
