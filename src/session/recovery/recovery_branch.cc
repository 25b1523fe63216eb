#include "session/recovery/recovery_branch.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/path.h"
#include "base/text.h"
#include "fileutil/file_ops.h"
#include "session/content_digest.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/session_load.h"
#include "session/host_prompts.h"
#include "session/lease/lock_files.h"
#include "session/lease/session_writer.h"
#include "session/lease/writer_id.h"
#include "session/listing/recovery_filename.h"
#include "session/recovery/recovery_reclaim.h"
#include "session/save/save_steps.h"
#include "session/user_message.h"
#include "session/write_authority.h"

namespace quillmar::session::recovery {

const base::Error kErrSessionRecoveryNotNeeded = base::New("session recovery not needed");

namespace {

constexpr int kRecoveryLaneAttempts = 8;
constexpr std::string_view kDefaultRecoveryName = "Recovered unsaved changes from stale runtime";
constexpr std::string_view kDefaultRecoveryReason = "session snapshot conflict";

// What one recovery writes, fixed before the first attempt.
struct RecoveryContent {
  VersionedSnapshot Snapshot;
  base::Sha256Digest Digest{};
  std::string DigestHex;
  SessionPreview Preview;
};

void WarnKept(std::string_view message, const std::string& path, const base::Error& err) {
  base::LogWarn(message, {{"path", path}, base::ErrAttr(err)});
}

// The branch's metadata, from the template and what the branch already has.
// keep_unchanged: a confirmation, which keeps the stored revision and
// writer when the stored record already names this content.
base::Result<eventlog::BranchMeta> PrepareRecoveryBranchMeta(const std::string& path,
                                                             const RecoveryContent& content,
                                                             int64_t depth,
                                                             const RecoveryBranchOptions& options,
                                                             bool keep_unchanged) {
  base::Result<std::optional<eventlog::BranchMeta>> existing = eventlog::LoadBranchMeta(path);
  if (!existing) return base::Fail(existing.error());
  eventlog::BranchMeta meta = options.Template;
  meta.Id = eventlog::BranchId(path);
  if (meta.Name.empty()) {
    const std::string_view name = base::TrimSpace(options.Name);
    meta.Name = name.empty() ? std::string(kDefaultRecoveryName) : std::string(name);
  }
  if (meta.ParentId.empty()) meta.ParentId = listing::RecoveryRootId(options.OriginalPath);
  meta.ForkTurn = -1;
  meta.ForkMessageIndex = static_cast<int64_t>(content.Snapshot.Messages.size());
  meta.Preview = content.Preview.Preview;
  meta.Turns = content.Preview.Turns;
  meta.SchemaVersion = 2;
  meta.Recovered = true;
  const std::string_view reason = base::TrimSpace(options.Reason);
  meta.RecoveryReason = reason.empty() ? std::string(kDefaultRecoveryReason) : std::string(reason);
  meta.RecoveryDigest = content.DigestHex;
  meta.RecoveryDepth = depth;
  meta.Revision = 1;
  meta.WriterId = lease::ProcessWriterId();
  if (existing->has_value()) {
    const eventlog::BranchMeta& stored = **existing;
    const bool unchanged = keep_unchanged && stored.Revision > 0 &&
                           base::TrimSpace(stored.ContentDigest) == content.DigestHex &&
                           base::TrimSpace(stored.RecoveryDigest) == content.DigestHex;
    meta.Revision = unchanged ? stored.Revision : std::max<int64_t>(stored.Revision + 1, 1);
    meta.InFlightTurn = stored.InFlightTurn;
    const std::array<std::vector<std::string>, 2> lists = {stored.DismissedTodoBatches,
                                                           options.Template.DismissedTodoBatches};
    meta.DismissedTodoBatches = MergeDismissedTodoBatches(lists);
    if (unchanged && !base::TrimSpace(stored.WriterId).empty()) meta.WriterId = stored.WriterId;
  }
  meta.ContentDigest = content.DigestHex;
  meta.ListingRevision = meta.Revision;
  meta.ListingContentDigest = content.DigestHex;
  return meta;
}

void CopyProjection(const RecoveryBranchOptions& options, const std::string& path,
                    const RecoveryContent& content) {
  if (options.Projections == nullptr) return;
  base::Result<bool> copied = CopyValidContextProjection(*options.Projections, options.OriginalPath,
                                                         path, content.Snapshot.Messages);
  if (!copied) {
    WarnKept("session: recovery branch did not inherit context projection", path, copied.error());
  }
}

void WriteIndexes(const std::string& path, const RecoveryContent& content, int64_t revision) {
  save::SaveSteps& steps = save::DefaultSaveSteps();
  const std::span<const Message> messages = content.Snapshot.Messages;
  if (base::Result<void> written = steps.WriteEventIndex(path, messages, revision, content.Digest);
      !written) {
    WarnKept("session: keeping recovery branch after event index write failure", path,
             written.error());
  }
  if (base::Result<void> written =
          steps.RefreshDisplayIndex(path, messages, revision, -1, content.Digest);
      !written) {
    WarnKept("session: keeping recovery branch after display index write failure", path,
             written.error());
  }
}

// From here on the session counts as saved at the branch.
void SetBranchBaseline(Session& session, const std::string& path, const RecoveryContent& content,
                       int64_t revision) {
  session.SetPersistedBaseline(BaselineUpdate{.Path = path,
                                              .Version = content.Snapshot.Version,
                                              .Revision = revision,
                                              .RevisionKnown = true,
                                              .SaveVerified = true,
                                              .RewriteVersion = content.Snapshot.RewriteVersion,
                                              .Digest = content.Digest,
                                              .Messages = std::nullopt,
                                              .ProjectionPending = false});
  session.SyncWriterBaseline(path);
}

// The recovery event log: one record of every message, compacting the log
// when forced.
base::Result<void> WriteRecoveryEventLog(const std::string& path, const RecoveryContent& content,
                                         int64_t revision, bool compact) {
  save::SaveSteps& steps = save::DefaultSaveSteps();
  const int64_t base_revision = std::max<int64_t>(revision - 1, 0);
  if (compact) {
    return steps.CompactEventLog(path, content.Snapshot.Messages, base_revision, "recovery",
                                 content.Digest);
  }
  return steps.AppendReplaceEvent(path, content.Snapshot.Messages, base_revision, "recovery",
                                  content.Digest);
}

// One attempt at one path; nothing when a foreign transcript holds it.
base::Result<std::optional<RecoveryBranchInfo>> WriteRecoveryBranchAtPath(
    Session& session, const std::string& path, const RecoveryContent& content,
    const RecoveryBranchOptions& options, bool force) {
  lease::SavePathLock save_mutex = lease::LockSessionSavePath(path);
  base::Result<lease::SessionLockFile> save_lock = lease::LockSessionFile(base::Background(), path);
  if (!save_lock) return base::Fail(base::Wrap(save_lock.error(), "lock recovery session file"));

  RecoveryBranchInfo info{.Path = path,
                          .Digest = content.DigestHex,
                          .Existing = false,
                          .Meta = {},
                          .Preview = content.Preview.Preview,
                          .Turns = content.Preview.Turns};
  base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSessionUnlocked(path);
  if (!loaded && !base::Is(loaded.error(), base::kErrNotExist)) return base::Fail(loaded.error());
  if (loaded && *loaded != nullptr) {
    base::Result<std::string> disk = ContentDigestForMessages((*loaded)->Snapshot());
    if (!disk) return base::Fail(disk.error());
    if (*disk == content.DigestHex) {
      base::Result<filelock::Lock> meta_lock = lease::LockSessionMetaPath(path);
      if (!meta_lock) return base::Fail(meta_lock.error());
      CopyProjection(options, path, content);
      base::Result<eventlog::BranchMeta> meta =
          PrepareRecoveryBranchMeta(path, content, 1, options, /*keep_unchanged=*/true);
      if (!meta) return base::Fail(meta.error());
      eventlog::BranchMetaWriter writer;
      if (base::Result<void> saved = writer.SaveLocked(base::Background(), path, true, *meta);
          !saved) {
        return base::Fail(saved.error());
      }
      WriteIndexes(path, content, meta->Revision);
      SetBranchBaseline(session, path, content, meta->Revision);
      info.Existing = true;
      info.Meta = *std::move(meta);
      return std::optional(std::move(info));
    }
    // Only the session's own earlier branch may be overwritten.
    std::optional<PersistedState> own = session.PersistedStateFor(path);
    if (!own || own->DigestHex != *disk) return std::optional<RecoveryBranchInfo>();
  }

  if (base::Result<void> made = fileutil::MkdirAll(fileutil::DefaultFileOps(), base::DirName(path),
                                                   0700, /*durable=*/true);
      !made) {
    return base::Fail(base::Wrap(made.error(), "create recovery session dir"));
  }
  base::Result<filelock::Lock> meta_lock = lease::LockSessionMetaPath(path);
  if (!meta_lock) return base::Fail(meta_lock.error());
  base::Result<eventlog::BranchMeta> meta =
      PrepareRecoveryBranchMeta(path, content, 1, options, /*keep_unchanged=*/false);
  if (!meta) return base::Fail(meta.error());
  base::Result<eventlog::SessionEventLogProbe> probe = save::DefaultSaveSteps().ProbeEventLog(path);
  if (!probe) return base::Fail(probe.error());
  if (probe->Usable && !probe->TooNew) {
    if (base::Result<void> logged = WriteRecoveryEventLog(path, content, meta->Revision, force);
        !logged) {
      return base::Fail(logged.error());
    }
  }
  if (base::Result<void> written =
          eventlog::WriteSessionMessages(base::Background(), path, content.Snapshot.Messages);
      !written) {
    return base::Fail(written.error());
  }
  CopyProjection(options, path, content);
  eventlog::BranchMetaWriter writer;
  if (base::Result<void> saved = writer.SaveLocked(base::Background(), path, true, *meta); !saved) {
    return base::Fail(saved.error());
  }
  WriteIndexes(path, content, meta->Revision);
  SetBranchBaseline(session, path, content, meta->Revision);
  info.Meta = *std::move(meta);
  return std::optional(std::move(info));
}

// Whether messages (as loaded from the original) already hold the snapshot.
bool AlreadyHeld(std::span<const Message> messages, const RecoveryContent& content) {
  base::Result<std::string> digest = ContentDigestForMessages(messages);
  return (digest && *digest == content.DigestHex) ||
         MessagesCover(messages, content.Snapshot.Messages);
}

base::Result<RecoveryBranchInfo> SaveRecovery(Session& session, bool force,
                                              const RecoveryBranchOptions& given) {
  RecoveryBranchOptions options = given;
  options.OriginalPath = std::string(base::TrimSpace(given.OriginalPath));
  if (options.OriginalPath.empty()) return base::Fail(base::New("empty original session path"));
  RecoveryContent content{
      .Snapshot = session.SnapshotWithVersion(), .Digest = {}, .DigestHex = {}, .Preview = {}};
  content.Preview = SessionPreviewFromMessages(content.Snapshot.Messages);
  if (content.Preview.Turns == 0) return base::Fail(kErrSessionRecoveryNotNeeded);
  base::Result<DigestAndSize> digest = DigestAndSizeSessionMessages(content.Snapshot.Messages);
  if (!digest) return base::Fail(digest.error());
  content.Digest = digest->Digest;
  content.DigestHex = base::HexEncode(content.Digest);

  if (!force) {
    base::Result<std::unique_ptr<Session>> original;
    {
      lease::SavePathLock save_mutex = lease::LockSessionSavePath(options.OriginalPath);
      base::Result<lease::SessionLockFile> lock =
          lease::LockSessionFile(base::Background(), options.OriginalPath);
      if (!lock) return base::Fail(base::Wrap(lock.error(), "lock original session file"));
      original = eventlog::LoadSessionUnlocked(options.OriginalPath);
    }
    if (!original && !base::Is(original.error(), base::kErrNotExist)) {
      return base::Fail(original.error());
    }
    if (original && *original != nullptr) {
      const Session& disk = **original;
      bool held = AlreadyHeld(disk.Snapshot(), content);
      if (!held && disk.NormalizedDirty()) {
        const std::vector<Message> raw = disk.ProjectionValidationMessages().Raw;
        held = !raw.empty() && AlreadyHeld(raw, content);
      }
      if (held) return base::Fail(kErrSessionRecoveryNotNeeded);
    }
  }

  for (int attempt = 0; attempt < kRecoveryLaneAttempts; ++attempt) {
    const std::string key = RecoveryGenerationKey(session);
    const std::string path = StableRecoverySessionPath(options.OriginalPath, key);
    base::Result<std::optional<RecoveryBranchInfo>> written =
        WriteRecoveryBranchAtPath(session, path, content, options, force);
    if (!written) return base::Fail(written.error());
    if (written->has_value()) return **std::move(written);
    session.RotateRecoveryLane(key, lease::NewSessionWriterId());
  }
  return base::Fail(base::New("allocate isolated recovery lane: too many existing collisions"));
}

}  // namespace

base::Result<RecoveryBranchInfo> SaveRecoveryBranch(Session& session,
                                                    const RecoveryBranchOptions& options) {
  return SaveRecovery(session, /*force=*/false, options);
}

base::Result<RecoveryBranchInfo> SaveShutdownRecoveryBranch(Session& session,
                                                            const RecoveryBranchOptions& options) {
  return SaveRecovery(session, /*force=*/true, options);
}

base::Result<RecoveryBranchInfo> SaveConflictRecoveryBranch(Session& session,
                                                            const RecoveryBranchOptions& options) {
  return SaveRecovery(session, /*force=*/true, options);
}

std::string StableRecoverySessionPath(std::string_view original, std::string_view lane_key) {
  const std::string root = listing::RecoveryRootId(original);
  const std::string key =
      base::TrimSpace(lane_key).empty() ? lease::ProcessWriterId() : std::string(lane_key);
  std::string material = root;
  material.push_back('\0');
  material += key;
  const base::Sha256Digest hash = base::Sha256(material);
  const std::string hex = base::HexEncode(hash).substr(0, 16);
  const std::string id =
      listing::RecoveryParentStem(root) + std::string(listing::kRecoveryFilenameMarker) + hex;
  const std::string path(base::TrimSpace(original));
  if (id == eventlog::BranchId(path)) return path;
  return base::JoinPath({base::DirName(path), id + ".jsonl"});
}

std::string RecoveryGenerationKey(Session& session) {
  if (std::string lane = session.RecoveryLane(); !lane.empty()) return lane;
  std::string key;
  const std::shared_ptr<const SessionWriteAuthority> authority = session.WriteAuthority();
  if (authority != nullptr && authority->Generation() != 0) {
    std::string writer = authority->WriterId();
    if (base::TrimSpace(writer).empty()) writer = lease::ProcessWriterId();
    key = writer;
    key.push_back('\0');
    key += "gen-" + std::to_string(authority->Generation());
  }
  return session.AdoptRecoveryLane(key.empty() ? lease::NewSessionWriterId() : std::move(key));
}

base::Result<bool> CopyValidContextProjection(ContextProjectionStore& store,
                                              std::string_view source, std::string_view target,
                                              std::span<const Message> messages) {
  base::Result<std::optional<ContextProjectionStore::State>> existing = store.Load(target);
  if (!existing) return base::Fail(existing.error());
  if (existing->has_value()) return false;  // never replaced
  base::Result<std::optional<ContextProjectionStore::State>> state = store.Load(source);
  if (!state) return base::Fail(state.error());
  if (!state->has_value()) return false;
  ContextProjectionStore::State copy = **state;
  copy.CoveredPrefixHash = store.UpgradeCoveredPrefixHash(messages, copy);
  const bool valid = copy.ProjectionMessages >= 1 && copy.CoveredCount > 0 &&
                     copy.CoveredCount <= static_cast<int64_t>(messages.size()) &&
                     !copy.CoveredPrefixHash.empty() &&
                     store.CoveredPrefixHash(messages, copy.CoveredCount) == copy.CoveredPrefixHash;
  if (!valid) return false;
  if (base::Result<void> saved = store.Save(target, copy); !saved) return base::Fail(saved.error());
  return true;
}

}  // namespace quillmar::session::recovery
