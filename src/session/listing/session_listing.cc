#include "session/listing/session_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "base/error.h"
#include "base/path.h"
#include "base/text.h"
#include "session/content_digest.h"
#include "session/eventlog/content_revision.h"
#include "session/eventlog/session_load.h"
#include "session/listing/cleanup_marker.h"
#include "session/listing/listing_projection.h"
#include "session/listing/recovery_filename.h"
#include "store/sidecar_names.h"

namespace quillmar::session::listing {

namespace {

base::WallTime ModTimeOf(const struct stat& info) {
  return base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

bool NonEmptyFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && info.st_size > 0;
}

SessionOrderInfo BuildOrderInfo(const std::string& path, base::WallTime entry_mod_time,
                                const RecoveryPreferenceResolver& resolver) {
  const base::WallTime content_time =
      eventlog::SessionContentModTime(path).value_or(entry_mod_time);
  // Unreadable metadata must not hide the session: it lists from its file
  // times with an empty projection, which never counts as fresh.
  eventlog::BranchMeta meta;
  bool has_meta = false;
  if (base::Result<std::optional<eventlog::BranchMeta>> loaded = eventlog::LoadBranchMeta(path);
      loaded && loaded->has_value()) {
    meta = **std::move(loaded);
    has_meta = true;
  }

  SessionOrderInfo info;
  info.Path = path;
  info.CreatedAt = meta.CreatedAt != base::kZeroTime ? meta.CreatedAt : entry_mod_time;
  info.LastActivityAt = meta.UpdatedAt != base::kZeroTime ? meta.UpdatedAt : content_time;
  info.ModTime = info.LastActivityAt;
  info.Scope = meta.DefaultScope();
  info.WorkspaceRoot = meta.WorkspaceRoot;
  info.TopicId = meta.TopicId;
  info.TopicTitle = meta.TopicTitle;
  info.CustomTitle = meta.CustomTitle;
  const bool named_as_recovery = !meta.Recovered && LooksLikeRecoveryFilename(path);
  info.Recovered = meta.Recovered || named_as_recovery;
  info.RecoveryReason = meta.RecoveryReason;
  info.RecoveryDigest = meta.RecoveryDigest;
  info.ParentId = meta.ParentId;
  if (info.ParentId.empty() && named_as_recovery) {
    info.ParentId = RecoveryFilenameParentId(path).value_or("");
  }
  info.RecoveryPreferred = has_meta && resolver && resolver(path, meta);
  info.Turns = meta.Turns;
  info.Preview = meta.Preview;
  info.SchemaVersion = meta.SchemaVersion;
  info.Revision = meta.Revision;
  info.ContentDigest = meta.ContentDigest;
  info.ListingRevision = meta.ListingRevision;
  info.ListingContentDigest = meta.ListingContentDigest;
  return info;
}

void SortByActivity(std::vector<SessionOrderInfo>& order) {
  std::sort(order.begin(), order.end(), [](const SessionOrderInfo& a, const SessionOrderInfo& b) {
    if (a.LastActivityAt != b.LastActivityAt) return a.LastActivityAt > b.LastActivityAt;
    return a.Path < b.Path;
  });
}

struct TranscriptEntry {
  std::string Path;
  base::WallTime ModTime;
};

// The visible session transcripts of dir, in folder order; a missing folder
// has none. Entries that vanish before they are examined are left out.
base::Result<std::vector<TranscriptEntry>> ReadTranscriptEntries(std::string_view dir) {
  const std::string folder(dir);
  std::vector<TranscriptEntry> entries;
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) {
    if (errno == ENOENT) return entries;
    return base::Fail(base::OsErrorFrom("open", folder));
  }
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(stream);
      if (error != 0) return base::Fail(base::OsErrorFrom("readdir", folder, error));
      break;
    }
    if (entry->d_type == DT_DIR) continue;
    std::string name = entry->d_name;
    if (store::IsSessionTranscriptName(name)) names.push_back(std::move(name));
  }
  for (const std::string& name : names) {
    std::string path = base::JoinPath({folder, name});
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    if (!IsVisibleSession(path)) continue;
    entries.push_back(TranscriptEntry{.Path = std::move(path), .ModTime = ModTimeOf(info)});
  }
  return entries;
}

const RecoveryPreferenceResolver& DefaultResolver() {
  static const RecoveryPreferenceResolver kResolver = RecoveryPreferenceCurrent;
  return kResolver;
}

SessionInfo RowOf(const SessionOrderInfo& order) {
  return SessionInfo{.Path = order.Path,
                     .CreatedAt = order.CreatedAt,
                     .LastActivityAt = order.LastActivityAt,
                     .ModTime = order.ModTime,
                     .Preview = order.Preview,
                     .Turns = order.Turns,
                     .CountsKnown = false,
                     .Scope = order.Scope,
                     .WorkspaceRoot = order.WorkspaceRoot,
                     .TopicId = order.TopicId,
                     .TopicTitle = order.TopicTitle,
                     .CustomTitle = order.CustomTitle,
                     .Recovered = order.Recovered,
                     .RecoveryReason = order.RecoveryReason,
                     .RecoveryDigest = order.RecoveryDigest,
                     .ParentId = order.ParentId};
}

}  // namespace

bool SessionOrderInfo::ListingProjectionFresh() const {
  return SessionListingProjectionFresh(SchemaVersion, Turns, Revision, ListingRevision,
                                       ContentDigest, ListingContentDigest);
}

base::Result<std::vector<SessionOrderInfo>> ListSessionOrderWithRecoveryPreferenceResolver(
    std::string_view dir, const RecoveryPreferenceResolver& resolver) {
  base::Result<std::vector<TranscriptEntry>> entries = ReadTranscriptEntries(dir);
  if (!entries) return base::Fail(std::move(entries).error());
  const RecoveryPreferenceResolver& resolve = resolver ? resolver : DefaultResolver();
  std::vector<SessionOrderInfo> order;
  order.reserve(entries->size());
  for (const TranscriptEntry& entry : *entries) {
    order.push_back(BuildOrderInfo(entry.Path, entry.ModTime, resolve));
  }
  SortByActivity(order);
  return order;
}

base::Result<std::vector<SessionInfo>> ListSessions(std::string_view dir) {
  base::Result<std::vector<SessionOrderInfo>> order =
      ListSessionOrderWithRecoveryPreferenceResolver(dir, nullptr);
  if (!order) return base::Fail(std::move(order).error());
  return SessionInfosFromOrder(*order);
}

std::vector<SessionInfo> SessionInfosFromOrder(std::span<const SessionOrderInfo> order) {
  std::vector<SessionInfo> rows;
  rows.reserve(order.size());
  for (const SessionOrderInfo& record : order) {
    if (record.ListingProjectionFresh()) {
      // A fresh count of zero is a session nobody has typed into yet.
      if (record.Turns == 0) continue;
      SessionInfo row = RowOf(record);
      row.CountsKnown = true;
      rows.push_back(std::move(row));
      continue;
    }
    if (!SessionArtifactsHaveContent(record.Path)) continue;
    SessionInfo row = RowOf(record);
    if (base::TrimSpace(row.Preview).empty()) {
      row.Preview = std::string(kHistoryBeingIndexedPreview) + base::BaseName(record.Path);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::vector<SessionInfo>> ListSessionsByIdWithRecoveryPreferenceResolver(
    std::string_view dir, std::span<const std::string> ids,
    const RecoveryPreferenceResolver& resolver) {
  const RecoveryPreferenceResolver& resolve = resolver ? resolver : DefaultResolver();
  std::vector<SessionOrderInfo> order;
  std::set<std::string, std::less<>> seen;
  for (const std::string& raw : ids) {
    const std::string_view id = base::TrimSpace(raw);
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos) {
      continue;
    }
    if (!seen.emplace(id).second) continue;
    const std::string path = base::JoinPath({dir, std::string(id) + ".jsonl"});
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return base::Fail(base::OsErrorFrom("stat", path));
    }
    if (S_ISDIR(info.st_mode) || !IsVisibleSession(path)) continue;
    order.push_back(BuildOrderInfo(path, ModTimeOf(info), resolve));
  }
  SortByActivity(order);
  return SessionInfosFromOrder(order);
}

base::Result<std::vector<SessionInfo>> ListSessionsById(std::string_view dir,
                                                        std::span<const std::string> ids) {
  return ListSessionsByIdWithRecoveryPreferenceResolver(dir, ids, nullptr);
}

bool RecoveryPreferenceCurrent(std::string_view path, const eventlog::BranchMeta& meta) {
  const std::string_view preferred = base::TrimSpace(meta.RecoveryPreferredDigest);
  if (!meta.RecoveryPreferred || preferred.empty()) return false;
  base::Result<std::unique_ptr<Session>> session = eventlog::LoadSession(path);
  if (!session || (*session)->NormalizedDirty() || (*session)->EventLogDamaged()) return false;
  base::Result<std::string> digest = ContentDigestForMessages((*session)->Snapshot());
  return digest && *digest == preferred;
}

base::Result<SessionPreview> LoadSessionPreview(std::string_view path) {
  base::Result<std::unique_ptr<Session>> session = eventlog::LoadSession(path);
  if (!session) return base::Fail(std::move(session).error());
  return SessionPreviewFromMessages((*session)->Snapshot());
}

base::Result<std::vector<BranchInfo>> ListBranches(std::string_view folder) {
  base::Result<std::vector<TranscriptEntry>> entries = ReadTranscriptEntries(folder);
  if (!entries) return base::Fail(std::move(entries).error());
  std::vector<BranchInfo> branches;
  for (const TranscriptEntry& entry : *entries) {
    // A transcript that cannot be read counts no turn, like an empty one.
    base::Result<SessionPreview> preview = LoadSessionPreview(entry.Path);
    if (!preview || preview->Turns == 0) continue;
    base::Result<std::optional<eventlog::BranchMeta>> loaded = eventlog::LoadBranchMeta(entry.Path);
    if (!loaded) continue;
    eventlog::BranchMeta meta;
    if (loaded->has_value()) {
      meta = **std::move(loaded);
    } else {
      meta.CreatedAt = meta.UpdatedAt = entry.ModTime;
    }
    if (meta.Id.empty()) meta.Id = eventlog::BranchId(entry.Path);
    branches.push_back(BranchInfo{.Meta = std::move(meta),
                                  .Path = entry.Path,
                                  .ModTime = entry.ModTime,
                                  .Preview = std::move(preview->Preview),
                                  .Turns = preview->Turns});
  }
  std::sort(branches.begin(), branches.end(), [](const BranchInfo& a, const BranchInfo& b) {
    if (a.Meta.CreatedAt != b.Meta.CreatedAt) return a.Meta.CreatedAt < b.Meta.CreatedAt;
    return a.Meta.Id < b.Meta.Id;
  });
  return branches;
}

std::optional<SessionPreview> SessionPreviewCached(std::string_view path) {
  base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(path);
  if (!meta || !meta->has_value() || !ListingProjectionFresh(**meta)) return std::nullopt;
  return SessionPreview{.Preview = (*meta)->Preview, .Turns = static_cast<int>((*meta)->Turns)};
}

bool SessionArtifactsHaveContent(std::string_view path) {
  const std::string transcript(base::TrimSpace(path));
  if (transcript.empty()) return false;
  return NonEmptyFile(transcript) || NonEmptyFile(store::SessionEventLog(transcript));
}

}  // namespace quillmar::session::listing
