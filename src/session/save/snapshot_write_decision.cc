#include "session/save/snapshot_write_decision.h"

#include <utility>
#include <vector>

#include "base/text.h"
#include "pathidentity/canonical_path.h"
#include "session/content_digest.h"
#include "session/eventlog/content_revision.h"
#include "session/eventlog/event_index.h"
#include "session/eventlog/event_log.h"
#include "session/eventlog/session_load.h"
#include "session/lease/session_write_authority.h"
#include "session/lease/session_writer.h"
#include "session/session.h"
#include "session/storage_form.h"

namespace quillmar::session::save {

const base::Error kErrSessionSnapshotConflict =
    base::New("session snapshot conflicts with newer transcript");
const base::Error kErrSessionRemovedWhileOpen = base::New("session was removed while still open");

namespace {

// list starts with prefix in storage form. Messages equal as records are
// equal in storage, which saves encoding the long common part of a
// transcript against its own last save.
bool HasStoragePrefix(std::span<const Message> list, std::span<const Message> prefix) {
  if (prefix.size() > list.size()) return false;
  // A list shared with the session's saved baseline holds the very
  // messages of the prefix.
  if (list.data() == prefix.data()) return true;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (list[i] == prefix[i]) continue;
    return MessagesHavePrefix(list.subspan(i), prefix.subspan(i));
  }
  return true;
}

bool HasCompatiblePrefix(std::span<const Message> list, std::span<const Message> prefix) {
  return HasStoragePrefix(list, prefix) || MessagesHavePrefixWithCompatibleSystem(list, prefix);
}

std::string KindOf(std::span<const Message> disk, std::span<const Message> snapshot,
                   std::span<const Message> raw) {
  if (HasCompatiblePrefix(disk, snapshot) || (!raw.empty() && HasCompatiblePrefix(raw, snapshot))) {
    return std::string(kSnapshotConflictStalePrefix);
  }
  return std::string(kSnapshotConflictDiverged);
}

base::Error MakeConflict(std::string_view path, std::string kind, int64_t existing,
                         int64_t snapshot, int64_t base_revision, int64_t disk_revision) {
  auto conflict = std::make_shared<SessionSnapshotConflictError>();
  conflict->Path = std::string(path);
  conflict->Kind = std::move(kind);
  conflict->ExistingMessages = existing;
  conflict->SnapshotMessages = snapshot;
  conflict->BaseRevision = base_revision;
  conflict->DiskRevision = disk_revision;
  return base::Error(std::move(conflict));
}

}  // namespace

// ---- the conflict -----------------------------------------------------------------

std::string SessionSnapshotConflictError::Message() const {
  if (Kind == kSnapshotConflictStalePrefix) {
    return fmt::format(
        "{}: {} has {} messages at revision {}; stale snapshot has {} messages "
        "from revision {}",
        kErrSessionSnapshotConflict.Message(), Path, ExistingMessages, DiskRevision,
        SnapshotMessages, BaseRevision);
  }
  return fmt::format(
      "{}: {} diverged on disk ({} messages, revision {}) from snapshot ({} "
      "messages, revision {})",
      kErrSessionSnapshotConflict.Message(), Path, ExistingMessages, DiskRevision, SnapshotMessages,
      BaseRevision);
}

std::span<const base::Error> SessionSnapshotConflictError::Unwrap() const {
  return {&sentinel_, 1};
}

base::Error SnapshotConflict(std::string_view path, std::span<const Message> disk,
                             std::span<const Message> snapshot, int64_t base_revision,
                             int64_t disk_revision) {
  return MakeConflict(path, KindOf(disk, snapshot, {}), static_cast<int64_t>(disk.size()),
                      static_cast<int64_t>(snapshot.size()), base_revision, disk_revision);
}

SnapshotWriteSources StoreSnapshotWriteSources() {
  return SnapshotWriteSources{
      .LoadUnlocked = [](std::string_view path) { return eventlog::LoadSessionUnlocked(path); },
      .ReadEventIndex = [](std::string_view path) -> base::Result<EventIndexState> {
        base::Result<std::optional<eventlog::SessionEventIndex>> index =
            eventlog::ReadSessionEventIndex(path);
        if (!index) return base::Fail(std::move(index).error());
        if (!*index) return base::Fail(base::kErrNotExist);  // the session has no index path
        return EventIndexState{.LogSize = (*index)->LogSize,
                               .Revision = (*index)->Revision,
                               .ContentDigest = (*index)->ContentDigest};
      },
  };
}

// ---- the fast path ------------------------------------------------------------------

std::optional<SnapshotWriteDecision> WriterTailDecision(const Session& session,
                                                        std::string_view path,
                                                        const SnapshotToWrite& snapshot,
                                                        const SnapshotWriteSources& sources,
                                                        const base::Clock& clock) {
  std::shared_ptr<const SessionWriteAuthority> bound = session.WriteAuthority();
  // Only an authority issued through a lease's writer has a writer baseline.
  const auto* authority = dynamic_cast<const lease::LeaseWriteAuthority*>(bound.get());
  lease::SessionWriter* writer = authority != nullptr ? authority->Writer() : nullptr;
  if (writer == nullptr || session.NormalizedDirty() || session.EventLogDamaged() ||
      !authority->Valid()) {
    return std::nullopt;
  }
  std::string view_path;
  std::optional<SharedMessages> persisted = session.PersistedMessagesView(&view_path);
  const std::string canonical = pathidentity::Canonical(path);
  if (!persisted || view_path != canonical) return std::nullopt;
  std::optional<lease::WriterBaseline> baseline = writer->Baseline(canonical);
  if (!baseline || !baseline->RevisionKnown || baseline->LogTail == 0) return std::nullopt;
  if (!sources.ReadEventIndex) return std::nullopt;
  base::Result<EventIndexState> index = sources.ReadEventIndex(path);
  if (!index || index->LogSize != baseline->LogTail || index->Revision != baseline->Revision ||
      index->ContentDigest != baseline->ContentDigest) {
    return std::nullopt;
  }
  if (lease::SessionEventLogSize(path) != baseline->LogTail) return std::nullopt;
  base::Result<eventlog::ContentRevision> meta = eventlog::SessionContentRevision(path, clock);
  if (!meta || meta->Revision != baseline->Revision ||
      base::TrimSpace(meta->Digest) != baseline->ContentDigest) {
    return std::nullopt;
  }

  SnapshotWriteDecision decision{.BaseRevision = baseline->Revision};
  if (base::HexEncode(snapshot.Digest) == baseline->ContentDigest) {
    decision.Unchanged = true;
    return decision;
  }
  if (snapshot.Rewrite) return decision;
  if (HasStoragePrefix(snapshot.Messages, *persisted)) {
    if (snapshot.Messages.size() > persisted->size()) {
      decision.AppendOnly = true;
      decision.AppendFrom = static_cast<int64_t>(persisted->size());
    }
    return decision;
  }
  if (MessagesHavePrefixWithCompatibleSystem(snapshot.Messages, *persisted)) return decision;
  return std::nullopt;
}

// ---- the slow path ------------------------------------------------------------------

base::Result<SnapshotWriteDecision> CheckSnapshotWrite(const Session& session,
                                                       std::string_view path,
                                                       const SnapshotToWrite& snapshot,
                                                       const SnapshotWriteSources& sources,
                                                       const base::Clock& clock) {
  const std::span<const Message> m = snapshot.Messages;
  const std::optional<PersistBaseline> b = session.PersistBaselineFor(path);

  base::Result<std::unique_ptr<Session>> loaded =
      sources.LoadUnlocked ? sources.LoadUnlocked(path)
                           : base::Fail(base::OsErrorFrom("open", std::string(path), ENOENT));
  if (!loaded) {
    if (!base::Is(loaded.error(), base::kErrNotExist)) return base::Fail(loaded.error());
    if (b) return base::Fail(kErrSessionRemovedWhileOpen);
    return SnapshotWriteDecision{};
  }
  base::Result<eventlog::ContentRevision> meta = eventlog::SessionContentRevision(path, clock);
  if (!meta) return base::Fail(std::move(meta).error());
  const int64_t disk_revision = meta->Revision;
  const std::string& meta_digest = meta->Digest;

  // The loaded list is read where it lies, never copied.
  const SharedSnapshot disk_snapshot = (*loaded)->SharedSnapshotWithVersion();
  std::span<const Message> disk = disk_snapshot.Messages;
  std::vector<Message> raw_as_disk;
  bool dirty = (*loaded)->NormalizedDirty();
  const bool damaged = (*loaded)->EventLogDamaged();
  std::vector<Message> raw;
  if (dirty) raw = (*loaded)->ProjectionValidationMessages().Raw;
  // Loading digested what it read already.
  base::Result<DigestAndSize> disk_sum =
      DigestAndSizeFromPrefix((*loaded)->ContentDigestPrefix(disk_snapshot.EditEpoch), disk);
  if (!disk_sum) return base::Fail(std::move(disk_sum).error());
  base::Sha256Digest disk_digest = disk_sum->Digest;
  base::Sha256Digest raw_digest = disk_digest;
  if (!raw.empty()) {
    base::Result<DigestAndSize> raw_sum = DigestAndSizeSessionMessages(raw);
    if (!raw_sum) return base::Fail(std::move(raw_sum).error());
    raw_digest = raw_sum->Digest;
  }

  bool same = disk_digest == snapshot.Digest;
  bool prefix = HasStoragePrefix(m, disk);
  bool based = same || prefix || MessagesHavePrefixWithCompatibleSystem(m, disk);
  if (!based && !raw.empty()) {
    // The snapshot may extend the list as it was stored, before loading
    // normalised it.
    const bool raw_same = raw_digest == snapshot.Digest;
    const bool raw_prefix = HasStoragePrefix(m, raw);
    if (raw_same || raw_prefix || MessagesHavePrefixWithCompatibleSystem(m, raw)) {
      raw_as_disk = std::move(raw);
      raw.clear();
      disk = raw_as_disk;
      disk_digest = raw_digest;
      same = raw_same;
      prefix = raw_prefix;
      based = true;
      dirty = false;
    }
  }
  const bool has_raw = !raw.empty();
  const bool revision_matches = b && b->RevisionKnown && b->Revision == disk_revision;
  const bool covered = session.HasValidWriteAuthority(path);
  if (!based && revision_matches && !same) {
    based = snapshot.Version >= b->Version &&
            (b->Digest == disk_digest || (has_raw && b->Digest == raw_digest) || covered);
  }

  if (based) {
    if (b && b->RevisionKnown && b->Revision != disk_revision && !same &&
        !AppendCoversPersistedBaseline(m, disk, b->Digest)) {
      return base::Fail(SnapshotConflict(path, disk, m, b->Revision, disk_revision));
    }
    SnapshotWriteDecision decision{.BaseRevision = disk_revision};
    decision.Unchanged = same && !dirty && !damaged;
    decision.Repair = damaged;
    decision.MetadataStale = decision.Unchanged && !meta_digest.empty() &&
                             meta_digest != base::HexEncode(snapshot.Digest);
    if (prefix && !same && m.size() > disk.size() && !damaged && !dirty) {
      decision.AppendOnly = true;
      decision.AppendFrom = static_cast<int64_t>(disk.size());
    }
    return decision;
  }

  if (snapshot.Rewrite) {
    const bool owns = session.OwnsPersistedState(path, disk_revision, meta_digest, snapshot.Version,
                                                 disk_digest) ||
                      (has_raw && session.OwnsPersistedState(path, disk_revision, meta_digest,
                                                             snapshot.Version, raw_digest)) ||
                      (b && b->RevisionKnown && snapshot.Version >= b->Version &&
                       (disk_revision == 0 || disk_revision == b->Revision) && covered);
    if (owns) return SnapshotWriteDecision{.BaseRevision = disk_revision, .Repair = damaged};
  }

  if (base::Result<void> authority = session.AuthorityErrorForPath(path); !authority) {
    return base::Fail(std::move(authority).error());
  }
  return base::Fail(MakeConflict(path, KindOf(disk, m, raw), static_cast<int64_t>(disk.size()),
                                 static_cast<int64_t>(m.size()), b ? b->Revision : 0,
                                 disk_revision));
}

base::Result<SnapshotWriteDecision> ClassifySnapshotWrite(const Session& session,
                                                          std::string_view path,
                                                          const SnapshotToWrite& snapshot,
                                                          const SnapshotWriteSources& sources,
                                                          const base::Clock& clock) {
  if (std::optional<SnapshotWriteDecision> fast =
          WriterTailDecision(session, path, snapshot, sources, clock)) {
    return *fast;
  }
  return CheckSnapshotWrite(session, path, snapshot, sources, clock);
}

}  // namespace quillmar::session::save
