#include "session/eventlog/content_revision.h"

#include <sys/stat.h>

#include <limits>

#include "base/context.h"
#include "base/text.h"
#include "session/lease/lock_files.h"
#include "session/lease/writer_id.h"

namespace quillmar::session::eventlog {

const base::Error kErrInvalidSessionContentDigest = base::New("invalid session content digest");
const base::Error kErrSessionRevisionExhausted = base::New("session revision exhausted");

namespace {

std::optional<base::WallTime> RegularFileTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  return base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

std::string EventLogPath(std::string_view path) {
  std::string stem(base::TrimSpace(path));
  if (stem.ends_with(".jsonl")) stem.resize(stem.size() - 6);
  return stem + ".events.jsonl";
}

}  // namespace

base::Result<ContentRevision> SessionContentRevision(std::string_view path,
                                                     const base::Clock& clock) {
  base::Result<std::optional<BranchMeta>> meta = LoadBranchMetaRetry(path, clock);
  if (!meta) return base::Fail(std::move(meta).error());
  if (!meta->has_value()) return ContentRevision{};
  return ContentRevision{.Revision = (*meta)->Revision,
                         .Digest = std::string(base::TrimSpace((*meta)->ContentDigest))};
}

base::Result<std::optional<PersistedState>> SessionContentIdentity(std::string_view path,
                                                                   const base::Clock& clock) {
  base::Result<ContentRevision> recorded = SessionContentRevision(path, clock);
  if (!recorded) return base::Fail(std::move(recorded).error());
  if (recorded->Digest.empty()) return std::optional<PersistedState>();
  base::Result<std::string> bytes = base::HexDecode(recorded->Digest);
  if (!bytes || bytes->size() != 32) return base::Fail(kErrInvalidSessionContentDigest);
  PersistedState state;
  std::copy(bytes->begin(), bytes->end(), reinterpret_cast<char*>(state.Digest.data()));
  state.DigestHex = base::HexEncode(state.Digest);
  state.Revision = recorded->Revision;
  state.RevisionKnown = true;
  return std::optional<PersistedState>(std::move(state));
}

base::Result<int64_t> RecordSessionContentRevision(BranchMetaWriter& writer, std::string_view path,
                                                   int64_t base_revision, int64_t reserved,
                                                   const base::Sha256Digest& digest) {
  base::Result<filelock::Lock> lock =
      lease::LockSessionMetaPath(path, writer.Clock(), writer.Ops());
  if (!lock) return base::Fail(std::move(lock).error());
  base::Result<std::optional<BranchMeta>> loaded = LoadBranchMetaRetry(path, writer.Clock());
  if (!loaded) return base::Fail(std::move(loaded).error());
  BranchMeta meta;
  if (loaded->has_value()) {
    meta = **std::move(loaded);
  } else {
    meta.Id = BranchId(path);
  }
  int64_t revision = 0;
  if (reserved > 0) {
    if (reserved != base_revision + 1 || meta.Revision != reserved || meta.SchemaVersion != 0) {
      return base::Fail(base::Errorf(
          "session revision reservation changed: base={} reserved={} current={} schema={}",
          base_revision, reserved, meta.Revision, meta.SchemaVersion));
    }
    revision = reserved;
  } else {
    revision = std::max(meta.Revision, base_revision);
    if (revision == std::numeric_limits<int64_t>::max()) {
      return base::Fail(kErrSessionRevisionExhausted);
    }
    ++revision;
  }
  meta.Revision = revision;
  meta.ContentDigest = base::HexEncode(digest);
  meta.WriterId = lease::ProcessWriterId();
  base::Result<void> saved = writer.SaveLocked(base::Background(), path, false, meta);
  if (!saved) return base::Fail(std::move(saved).error());
  if (base::Result<std::optional<BranchMeta>> back = LoadBranchMeta(path);
      back && back->has_value() && (*back)->Revision > 0) {
    return (*back)->Revision;
  }
  return revision;
}

std::optional<base::WallTime> SessionContentModTime(std::string_view path) {
  const std::string trimmed(base::TrimSpace(path));
  if (trimmed.empty()) return std::nullopt;
  std::optional<base::WallTime> transcript = RegularFileTime(trimmed);
  std::optional<base::WallTime> events = RegularFileTime(EventLogPath(trimmed));
  if (!transcript) return events;
  if (!events) return transcript;
  return std::max(*transcript, *events);
}

}  // namespace quillmar::session::eventlog
