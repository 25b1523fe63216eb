#include "session/eventlog/session_load.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "base/text.h"
#include "pathidentity/canonical_path.h"
#include "session/content_digest.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/content_revision.h"
#include "session/eventlog/event_log.h"
#include "session/lease/lock_files.h"
#include "session/user_message.h"
#include "transcript/transcript_normalize.h"

namespace quillmar::session::eventlog {

std::string CanonicalSessionPath(std::string_view path) {
  if (base::TrimSpace(path).empty()) return {};
  return pathidentity::Canonical(path);
}

base::Result<std::unique_ptr<Session>> LoadSession(std::string_view path) {
  lease::SavePathLock lock = lease::LockSessionSavePath(path);
  return LoadSessionUnlocked(path);
}

base::Result<std::unique_ptr<Session>> LoadSessionUnlocked(std::string_view path) {
  TranscriptHasher hasher;
  base::Result<LoadedSessionMessages> loaded =
      LoadSessionMessagesWithLimits(path, kDefaultReplayLimits, &hasher);
  if (!loaded) return base::Fail(std::move(loaded).error());
  std::vector<Message> raw = std::move(loaded->Messages);

  // Older layouts are repaired in memory only; the list as read stays the
  // persisted view until a save writes the repaired one.
  transcript::MessageList normalized = transcript::NormalizeSessionMessages(raw);
  std::optional<std::vector<Message>> migrated = MigrateLegacyProviderContent(*normalized);
  const bool dirty = normalized.Changed() || migrated.has_value();
  std::vector<Message> messages;
  if (migrated) {
    messages = *std::move(migrated);
  } else if (normalized.Changed()) {
    messages = std::move(normalized).Take();
  }

  base::Sha256Digest digest{};
  bool have_digest = !dirty && hasher.Sum(digest);
  if (!have_digest) {
    base::Result<DigestAndSize> sum = DigestAndSizeSessionMessages(dirty ? messages : raw);
    if (sum) {
      digest = sum->Digest;
      have_digest = true;
    }
  }

  // The baseline keeps the list as stored: the session's own list, shared
  // rather than copied, unless loading changed it.
  std::optional<SharedMessages> persisted_view;
  if (dirty) persisted_view = SharedMessages(std::move(raw));
  auto session = std::make_unique<Session>(dirty ? std::move(messages) : std::move(raw));
  if (dirty) {
    session->NoteLoadedState(persisted_view->ToVector(), true, loaded->Damaged);
  } else {
    persisted_view = session->SharedSnapshotWithVersion().Messages;
    session->NoteLoadedState({}, false, loaded->Damaged);
    // The digest read on the way covers the session's whole list: the first
    // save hashes only what is appended after the load (a new session is at
    // edit epoch 0).
    DigestPrefix prefix;
    if (hasher.Prefix(prefix) && prefix.Count == static_cast<int64_t>(session->Len())) {
      session->KeepContentDigestPrefix(0, std::move(prefix));
    }
  }
  if (!have_digest) return session;

  base::Result<std::optional<BranchMeta>> meta = LoadBranchMetaRetry(path);
  BaselineUpdate baseline{
      .Path = std::string(path),
      .Version = 0,
      .SaveVerified = false,
      .RewriteVersion = 0,
      .Digest = digest,
      .Messages = std::move(persisted_view),
  };
  if (meta) {
    baseline.Revision = meta->has_value() ? (*meta)->Revision : 0;
    baseline.RevisionKnown = true;
  }
  session->SetPersistedBaseline(std::move(baseline));
  return session;
}

base::Result<DisplayMessagesLoad> LoadSessionDisplayMessagesContextUnlocked(
    const base::Context& ctx, std::string_view path) {
  TranscriptHasher hasher;
  base::Result<LoadedSessionMessages> loaded =
      LoadSessionMessagesWithContext(ctx, path, kDefaultReplayLimits, &hasher);
  if (!loaded) return base::Fail(std::move(loaded).error());
  DisplayMessagesLoad out;
  out.Messages = std::move(loaded->Messages);
  out.Clean = !loaded->Damaged;
  if (!hasher.Sum(out.Identity.Digest)) {
    base::Result<DigestAndSize> sum = DigestAndSizeSessionMessages(out.Messages);
    if (!sum) return base::Fail(std::move(sum).error());
    out.Identity.Digest = sum->Digest;
  }
  out.Identity.DigestHex = base::HexEncode(out.Identity.Digest);
  base::Result<ContentRevision> recorded = SessionContentRevision(path);
  if (!recorded) return base::Fail(std::move(recorded).error());
  if (!recorded->Digest.empty() && recorded->Digest == out.Identity.DigestHex) {
    out.Identity.Revision = recorded->Revision;
    out.Identity.RevisionKnown = true;
  }
  return out;
}

base::Result<DisplayMessagesLoad> LoadSessionDisplayMessagesUnlocked(std::string_view path) {
  return LoadSessionDisplayMessagesContextUnlocked(base::Background(), path);
}

base::Result<void> HealEmptyCheckpointFromWal(std::string_view path, fileutil::FileOps& ops) {
  const std::string file(path);
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) {
    if (info.st_size != 0 || !S_ISREG(info.st_mode)) return {};
  } else if (errno != ENOENT) {
    return {};
  }
  base::Result<SessionEventLogProbe> probe = ProbeSessionEventLogWithLimits(path);
  if (!probe) return base::Fail(std::move(probe).error());
  if (!probe->Usable || probe->Size == 0 || probe->TooNew) return {};
  base::Result<LoadedSessionMessages> loaded =
      LoadSessionMessagesWithLimits(path, kDefaultReplayLimits, nullptr);
  if (!loaded || !loaded->FromEventLog || loaded->Damaged || loaded->Messages.empty()) return {};
  if (base::Result<void> written =
          WriteSessionMessages(base::Background(), file, loaded->Messages, ops);
      !written) {
    return base::Fail(base::Wrap(written.error(), "rebuild checkpoint from WAL"));
  }
  return {};
}

}  // namespace quillmar::session::eventlog
