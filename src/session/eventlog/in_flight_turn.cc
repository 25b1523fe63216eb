#include "session/eventlog/in_flight_turn.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "base/context.h"
#include "base/text.h"
#include "session/lease/lock_files.h"
#include "session/lease/writer_id.h"

namespace quillmar::session::eventlog {
namespace {

std::atomic<uint64_t> in_flight_turn_seq{0};

bool SameInFlightTurn(const InFlightTurnMeta& a, const InFlightTurnMeta& b) { return a == b; }

bool HasStartFields(const InFlightTurnMeta& marker) {
  return marker.StartMessageIndex != 0 || marker.PreserveUser ||
         marker.StartedAt != base::kZeroTime || marker.StartRevision != 0 ||
         !marker.StartDigest.empty();
}

}  // namespace

base::Result<InFlightTurnMeta> BeginSessionInFlightTurn(BranchMetaWriter& writer,
                                                        std::string_view path,
                                                        int64_t start_message_index,
                                                        bool preserve_user) {
  if (base::TrimSpace(path).empty()) return base::Fail(lease::kErrEmptySessionPath);
  base::Result<filelock::Lock> lock =
      lease::LockSessionMetaPath(path, writer.Clock(), writer.Ops());
  if (!lock) return base::Fail(std::move(lock).error());
  base::Result<BranchMeta> meta = writer.EnsureLocked(path);
  if (!meta) return base::Fail(std::move(meta).error());
  const base::WallTime now = writer.Clock().Now();
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  InFlightTurnMeta marker{
      .Id = lease::ProcessWriterId() + "-" + std::to_string(nanos) + "-" +
            std::to_string(in_flight_turn_seq.fetch_add(1) + 1),
      .StartMessageIndex = std::max<int64_t>(start_message_index, 0),
      .PreserveUser = preserve_user,
      .StartedAt = now,
      .StartRevision = meta->Revision,
      .StartDigest = std::string(base::TrimSpace(meta->ContentDigest)),
      .CommitDigest = {},
  };
  meta->InFlightTurn = marker;
  base::Result<void> saved = writer.SaveLocked(base::Background(), path, false, *meta);
  if (!saved) return base::Fail(std::move(saved).error());
  return marker;
}

base::Result<void> SetSessionInFlightTurn(BranchMetaWriter& writer, std::string_view path,
                                          InFlightTurnMeta marker) {
  base::Result<filelock::Lock> lock =
      lease::LockSessionMetaPath(path, writer.Clock(), writer.Ops());
  if (!lock) return base::Fail(std::move(lock).error());
  base::Result<BranchMeta> meta = writer.EnsureLocked(path);
  if (!meta) return base::Fail(std::move(meta).error());
  marker.StartMessageIndex = std::max<int64_t>(marker.StartMessageIndex, 0);
  if (marker.StartedAt == base::kZeroTime) marker.StartedAt = writer.Clock().Now();
  meta->InFlightTurn = std::move(marker);
  return writer.SaveLocked(base::Background(), path, false, *meta);
}

base::Result<bool> ClearSessionInFlightTurnIfMatch(BranchMetaWriter& writer, std::string_view path,
                                                   const InFlightTurnMeta& marker) {
  base::Result<filelock::Lock> lock =
      lease::LockSessionMetaPath(path, writer.Clock(), writer.Ops());
  if (!lock) return base::Fail(std::move(lock).error());
  base::Result<std::optional<BranchMeta>> loaded = LoadBranchMeta(path);
  if (!loaded) return base::Fail(std::move(loaded).error());
  if (!loaded->has_value() || !(*loaded)->InFlightTurn) return false;
  BranchMeta& meta = **loaded;
  const InFlightTurnMeta& stored = *meta.InFlightTurn;
  if (!marker.Id.empty()) {
    if (stored.Id != marker.Id) return false;
  } else if (HasStartFields(marker)) {
    if (!SameInFlightTurn(stored, marker)) return false;
  }
  meta.InFlightTurn.reset();
  base::Result<void> saved = writer.SaveLocked(base::Background(), path, false, meta);
  if (!saved) return base::Fail(std::move(saved).error());
  return true;
}

base::Result<std::optional<InFlightTurnMeta>> PrepareSessionInFlightTurnCommit(
    BranchMetaWriter& writer, std::string_view path, std::string_view commit_digest,
    const InFlightTurnMeta& marker) {
  const std::string_view digest = base::TrimSpace(commit_digest);
  if (base::TrimSpace(path).empty() || marker.Id.empty() || digest.empty()) {
    return std::optional<InFlightTurnMeta>();
  }
  base::Result<filelock::Lock> lock =
      lease::LockSessionMetaPath(path, writer.Clock(), writer.Ops());
  if (!lock) return base::Fail(std::move(lock).error());
  base::Result<std::optional<BranchMeta>> loaded = LoadBranchMeta(path);
  if (!loaded) return base::Fail(std::move(loaded).error());
  if (!loaded->has_value() || !(*loaded)->InFlightTurn ||
      (*loaded)->InFlightTurn->Id != marker.Id) {
    return std::optional<InFlightTurnMeta>();
  }
  BranchMeta& meta = **loaded;
  InFlightTurnMeta prepared = *meta.InFlightTurn;
  prepared.CommitDigest = std::string(digest);
  meta.InFlightTurn = prepared;
  base::Result<void> saved = writer.SaveLocked(base::Background(), path, false, meta);
  if (!saved) return base::Fail(std::move(saved).error());
  return std::optional<InFlightTurnMeta>(std::move(prepared));
}

}  // namespace quillmar::session::eventlog
