#include "session/session_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "base/error.h"
#include "base/path.h"
#include "base/text.h"
#include "session/cleanup_marker.h"
#include "session/content_revision.h"
#include "session/listing_projection.h"
#include "session/recovery_filename.h"
#include "store/sidecar_names.h"

namespace quillmar::session {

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
  const base::WallTime content_time = SessionContentModTime(path).value_or(entry_mod_time);
  // Unreadable metadata must not hide the session: it lists from its file
  // times with an empty projection, which never counts as fresh.
  BranchMeta meta;
  bool has_meta = false;
  if (base::Result<std::optional<BranchMeta>> loaded = LoadBranchMeta(path);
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
  const std::string folder(dir);
  std::vector<SessionOrderInfo> order;
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) {
    if (errno == ENOENT) return order;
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
    const std::string path = base::JoinPath({folder, name});
    struct stat info {};
    // An entry removed since the folder was read is simply not listed.
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    if (!IsVisibleSession(path)) continue;
    order.push_back(BuildOrderInfo(path, ModTimeOf(info), resolver));
  }
  SortByActivity(order);
  return order;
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
    order.push_back(BuildOrderInfo(path, ModTimeOf(info), resolver));
  }
  SortByActivity(order);
  return SessionInfosFromOrder(order);
}

std::optional<SessionPreview> SessionPreviewCached(std::string_view path) {
  base::Result<std::optional<BranchMeta>> meta = LoadBranchMeta(path);
  if (!meta || !meta->has_value() || !ListingProjectionFresh(**meta)) return std::nullopt;
  return SessionPreview{.Preview = (*meta)->Preview, .Turns = static_cast<int>((*meta)->Turns)};
}

bool SessionArtifactsHaveContent(std::string_view path) {
  const std::string transcript(base::TrimSpace(path));
  if (transcript.empty()) return false;
  return NonEmptyFile(transcript) || NonEmptyFile(store::SessionEventLog(transcript));
}

}  // namespace quillmar::session
