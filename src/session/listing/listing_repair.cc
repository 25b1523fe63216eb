#include "session/listing/listing_repair.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <limits>
#include <utility>

#include "base/crypto.h"
#include "base/text.h"
#include "session/content_digest.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/content_revision.h"
#include "session/eventlog/event_index.h"
#include "session/eventlog/event_log.h"
#include "session/eventlog/session_load.h"
#include "session/lease/writer_id.h"
#include "session/listing/display_index.h"
#include "session/listing/listing_projection.h"
#include "session/user_message.h"
#include "store/sidecar_names.h"

namespace quillmar::session::listing {

const base::Error kErrSessionListingRepairBusy = base::New("session listing repair source is busy");

namespace {

int64_t UnixNanos(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::optional<int64_t> ModTimeNanos(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return UnixNanos(info);
}

int64_t NanosOf(base::WallTime time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

bool MessageHasAny(const base::Error& err, std::initializer_list<std::string_view> phrases) {
  // Errors of the file system are never a verdict on the session's content.
  if (base::ErrnoOf(err) != 0) return false;
  const std::string text = err.Message();
  for (std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

SessionListingRepairResult WithStatus(std::string_view status) {
  return SessionListingRepairResult{.Status = std::string(status)};
}

// One repair, with the session's locks held by the caller.
class ListingRepair {
 public:
  ListingRepair(const base::Context& ctx, std::string path, fileutil::FileOps& ops,
                const base::Clock& clock, const detail::ListingRepairOptions& options)
      : ctx_(ctx),
        path_(std::move(path)),
        ops_(ops),
        clock_(clock),
        options_(options),
        writer_(ops, clock) {}

  base::Result<SessionListingRepairResult> Run() {
    base::Result<std::optional<eventlog::BranchMeta>> loaded = eventlog::LoadBranchMeta(path_);
    if (!loaded) {
      if (IsDamagedSessionRepairError(loaded.error())) return WithStatus(kListingRepairDamaged);
      return base::Fail(std::move(loaded).error());
    }
    eventlog::BranchMeta meta;
    if (loaded->has_value()) {
      meta = **std::move(loaded);
    } else {
      meta.Id = eventlog::BranchId(path_);
    }
    base::Result<std::optional<SessionListingRepairResult>> indexed = FromIndex(meta);
    if (!indexed) return base::Fail(std::move(indexed).error());
    if (indexed->has_value()) return **std::move(indexed);
    return FromReplay(meta);
  }

 private:
  // The cheap path: settles the repair (a result or an error) only when the
  // display index provably describes the session's files as they are.
  base::Result<std::optional<SessionListingRepairResult>> FromIndex(eventlog::BranchMeta& meta) {
    using Open = std::optional<SessionListingRepairResult>;
    const std::string digest(base::TrimSpace(meta.ContentDigest));
    if (meta.Revision <= 0 || digest.empty()) return Open();
    if (meta.Recovered && base::TrimSpace(meta.RecoveryDigest) != digest) return Open();
    const std::string index_path = SessionDisplayIndexPath(path_);
    base::Result<SessionDisplayIndex> index = LoadSessionDisplayIndex(index_path);
    if (!index || !index->ListingPreviewKnown || !index->RevisionKnown ||
        index->Revision != meta.Revision || index->ContentDigest != digest) {
      return Open();
    }
    struct stat transcript {};
    if (::stat(path_.c_str(), &transcript) != 0) {
      return base::Fail(base::OsErrorFrom("stat", path_));
    }
    if (!S_ISREG(transcript.st_mode) || transcript.st_size != index->TranscriptSize) return Open();
    // Equal times prove nothing on a file system with coarse timestamps.
    const std::optional<int64_t> index_time = ModTimeNanos(index_path);
    const int64_t content_time = NanosOf(eventlog::SessionContentModTime(path_).value_or(
        base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(
            std::chrono::nanoseconds(UnixNanos(transcript))))));
    if (!index_time || *index_time <= content_time) return Open();

    base::Result<eventlog::SessionEventLogProbe> probe =
        eventlog::ProbeSessionEventLogWithLimits(path_);
    if (!probe) return base::Fail(std::move(probe).error());
    if (probe->TooNew) return Open(WithStatus(kListingRepairUnsupported));
    if (probe->Usable && probe->Size > 0) {
      base::Result<std::optional<eventlog::SessionEventIndex>> events =
          eventlog::ReadSessionEventIndex(path_);
      if (!events || !events->has_value()) return Open();
      const eventlog::SessionEventIndex& event_index = **events;
      const std::optional<int64_t> event_index_time =
          ModTimeNanos(lease::SessionEventIndexPath(path_));
      const std::optional<int64_t> log_time = ModTimeNanos(lease::SessionEventLogPath(path_));
      if (event_index.LogSize != probe->Size || event_index.Revision != meta.Revision ||
          event_index.ContentDigest != digest || event_index.MessageCount != index->MessageCount ||
          !event_index_time || !log_time || *event_index_time <= *log_time) {
        return Open();
      }
    }

    if (ListingProjectionFresh(meta) && meta.Preview == index->ListingPreview &&
        meta.Turns == index->AuthoredTurns) {
      return Open(SessionListingRepairResult{.Status = std::string(kListingRepairAlreadyCurrent),
                                             .Preview = meta.Preview,
                                             .Turns = meta.Turns});
    }
    WriteListingProjection(meta, index->ListingPreview, index->AuthoredTurns);
    if (base::Result<void> saved = writer_.SaveLocked(ctx_, path_, false, meta); !saved) {
      return base::Fail(std::move(saved).error());
    }
    return Open(SessionListingRepairResult{.Status = std::string(kListingRepairApplied),
                                           .Preview = meta.Preview,
                                           .Turns = meta.Turns});
  }

  // The full path: replays the session and rewrites everything derived
  // from it.
  base::Result<SessionListingRepairResult> FromReplay(eventlog::BranchMeta& meta) {
    base::Result<std::string> before = SessionRepairContentFingerprint(path_);
    if (!before) return base::Fail(std::move(before).error());
    TranscriptHasher hasher;
    base::Result<eventlog::LoadedSessionMessages> loaded =
        eventlog::LoadSessionMessagesWithContext(ctx_, path_, options_.Limits, &hasher);
    if (!loaded) {
      if (base::Error err = ctx_.Err()) return base::Fail(err);
      if (IsUnsupportedSessionRepairError(loaded.error())) {
        return WithStatus(kListingRepairUnsupported);
      }
      if (IsDamagedSessionRepairError(loaded.error())) return WithStatus(kListingRepairDamaged);
      return base::Fail(std::move(loaded).error());
    }
    if (options_.AfterLoad) options_.AfterLoad();
    // A log past the replay limits was bypassed for the checkpoint: the
    // checkpoint may lag it, so it proves nothing about the session.
    if (loaded->Damaged || loaded->BeyondReplayLimits) return WithStatus(kListingRepairDamaged);
    if (base::Error err = ctx_.Err()) return base::Fail(err);
    base::Result<std::string> after = SessionRepairContentFingerprint(path_);
    if (!after) return base::Fail(std::move(after).error());
    if (*after != *before) return WithStatus(kListingRepairSourceChanged);

    const std::vector<Message>& messages = loaded->Messages;
    base::Sha256Digest content_digest{};
    if (!hasher.Sum(content_digest)) {
      base::Result<DigestAndSize> sum = DigestAndSizeSessionMessages(messages);
      if (!sum) return base::Fail(std::move(sum).error());
      content_digest = sum->Digest;
    }
    const SessionPreview preview = SessionPreviewFromMessages(messages);
    const std::string digest = base::HexEncode(content_digest);
    const bool ledger_current = meta.Revision > 0 &&
                                base::TrimSpace(meta.ContentDigest) == digest &&
                                (!meta.Recovered || base::TrimSpace(meta.RecoveryDigest) == digest);
    if (!ledger_current) {
      if (meta.Revision == std::numeric_limits<int64_t>::max()) {
        return base::Fail(eventlog::kErrSessionRevisionExhausted);
      }
      meta.Revision = std::max<int64_t>(meta.Revision + 1, 1);
      meta.ContentDigest = digest;
      if (meta.Recovered || !base::TrimSpace(meta.RecoveryDigest).empty()) {
        meta.RecoveryDigest = digest;
      }
      meta.WriterId = lease::ProcessWriterId();
    }
    WriteListingProjection(meta, preview.Preview, preview.Turns);

    if (base::Result<void> written = eventlog::WriteSessionMessages(ctx_, path_, messages, ops_);
        !written) {
      return base::Fail(base::Wrap(written.error(), "write session display read model"));
    }
    const eventlog::SessionEventIo io{.Files = &ops_, .WallClock = &clock_};
    if (base::Result<void> written = eventlog::WriteSessionEventIndexContext(
            ctx_, path_, static_cast<int64_t>(messages.size()), meta.Revision, content_digest, io);
        !written) {
      return base::Fail(std::move(written).error());
    }
    base::Result<SessionDisplayIndex> index = BuildSessionDisplayIndexContext(
        ctx_, messages, meta.Revision, true, content_digest, clock_);
    if (!index) return base::Fail(base::Wrap(index.error(), "encode session display index"));
    if (base::Result<void> written =
            WriteSessionDisplayIndexContext(ctx_, SessionDisplayIndexPath(path_), *index, ops_);
        !written) {
      return base::Fail(std::move(written).error());
    }
    if (base::Result<void> saved = writer_.SaveLocked(ctx_, path_, false, meta); !saved) {
      return base::Fail(std::move(saved).error());
    }
    return SessionListingRepairResult{.Status = std::string(kListingRepairApplied),
                                      .Preview = preview.Preview,
                                      .Turns = preview.Turns,
                                      .LedgerRepaired = !ledger_current};
  }

  const base::Context& ctx_;
  const std::string path_;
  fileutil::FileOps& ops_;
  const base::Clock& clock_;
  const detail::ListingRepairOptions& options_;
  eventlog::BranchMetaWriter writer_;
};

}  // namespace

SessionListingRepairLocks::SessionListingRepairLocks(lease::SavePathLock save_mutex,
                                                     lease::SessionLockFile save_file,
                                                     filelock::Lock meta_lock)
    : save_mutex_(std::move(save_mutex)),
      save_file_(std::move(save_file)),
      meta_lock_(std::move(meta_lock)) {}

void SessionListingRepairLocks::Release() {
  meta_lock_.Release();
  save_file_.Unlock();
  save_mutex_.reset();
}

base::Result<SessionListingRepairLocks> LockSessionListingRepair(std::string_view path) {
  std::optional<lease::SavePathLock> save_mutex = lease::TryLockSessionSavePath(path);
  if (!save_mutex) return base::Fail(kErrSessionListingRepairBusy);
  base::Result<lease::SessionLockFile> save_file = lease::TryLockSessionFile(path);
  if (!save_file) {
    if (base::Is(save_file.error(), lease::kErrSessionFileLockHeld)) {
      return base::Fail(kErrSessionListingRepairBusy);
    }
    return base::Fail(std::move(save_file).error());
  }
  base::Result<std::optional<filelock::Lock>> meta_lock = lease::TryLockSessionMetaPath(path);
  if (!meta_lock) return base::Fail(std::move(meta_lock).error());
  if (!meta_lock->has_value()) return base::Fail(kErrSessionListingRepairBusy);
  return SessionListingRepairLocks(*std::move(save_mutex), *std::move(save_file),
                                   **std::move(meta_lock));
}

std::string SessionListingCatalogFileFingerprint(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "";
  return fmt::format("{}:{}", static_cast<int64_t>(info.st_size), UnixNanos(info));
}

std::string SessionListingCatalogContentFingerprint(std::string_view path) {
  const std::string transcript(base::TrimSpace(path));
  return SessionListingCatalogFileFingerprint(transcript) + "|" +
         SessionListingCatalogFileFingerprint(store::SessionEventLog(transcript));
}

base::Result<std::string> SessionRepairContentFingerprint(std::string_view path) {
  const std::string transcript(base::TrimSpace(path));
  base::Sha256Hasher hasher;
  for (const std::string& file : {transcript, store::SessionEventLog(transcript)}) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
      if (errno != ENOENT) return base::Fail(base::OsErrorFrom("stat", file));
      hasher.Update(std::string_view("missing\0", 8));
      continue;
    }
    const std::string fields = fmt::format("{}", static_cast<int64_t>(info.st_size)) + '\0' +
                               fmt::format("{}", UnixNanos(info)) + '\0' +
                               fmt::format("{}", info.st_mode) + '\0';
    hasher.Update(fields);
  }
  return base::HexEncode(hasher.Finish());
}

base::Result<SessionListingGeneration> TryLockSessionListingGeneration(std::string_view path) {
  const std::string transcript(base::TrimSpace(path));
  if (transcript.empty()) return base::Fail(lease::kErrEmptySessionPath);
  base::Result<SessionListingRepairLocks> locks = LockSessionListingRepair(transcript);
  if (!locks) return base::Fail(std::move(locks).error());
  return SessionListingGeneration{
      .ContentFingerprint = SessionListingCatalogContentFingerprint(transcript),
      .MetaFingerprint = SessionListingCatalogFileFingerprint(transcript + ".meta"),
      .Locks = *std::move(locks)};
}

base::Result<SessionListingRepairResult> RepairSessionListingProjection(const base::Context& ctx,
                                                                        std::string_view path,
                                                                        fileutil::FileOps& ops,
                                                                        const base::Clock& clock) {
  return detail::RepairSessionListingProjectionWith(ctx, path, ops, clock, {});
}

base::Result<SessionListingRepairResult> detail::RepairSessionListingProjectionWith(
    const base::Context& ctx, std::string_view path, fileutil::FileOps& ops,
    const base::Clock& clock, const ListingRepairOptions& options) {
  const std::string transcript(base::TrimSpace(path));
  if (transcript.empty()) return base::Fail(lease::kErrEmptySessionPath);
  if (base::Error err = ctx.Err()) return base::Fail(err);
  base::Result<SessionListingRepairLocks> locks = LockSessionListingRepair(transcript);
  if (!locks) return base::Fail(std::move(locks).error());
  base::Result<SessionListingRepairResult> result =
      ListingRepair(ctx, transcript, ops, clock, options).Run();
  // The fingerprints describe the files exactly as the repair left them:
  // nobody can have written the session before the locks go.
  if (result) {
    result->ContentFingerprint = SessionListingCatalogContentFingerprint(transcript);
    result->MetaFingerprint = SessionListingCatalogFileFingerprint(transcript + ".meta");
  }
  locks->Release();
  return result;
}

bool IsUnsupportedSessionRepairError(const base::Error& err) {
  if (base::Is(err, eventlog::kErrSessionReplayLimit)) return true;
  return MessageHasAny(err, {"unsupported schema", "supports up to", "unsupported event type"});
}

bool IsDamagedSessionRepairError(const base::Error& err) {
  return MessageHasAny(err, {"decode session transcript", "decode session event log", "decode "});
}

}  // namespace quillmar::session::listing
