#include "session/recovery/recovery_reclaim.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/path.h"
#include "base/text.h"
#include "base/time_format.h"
#include "session/content_digest.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/session_load.h"
#include "session/lease/session_lease.h"
#include "session/listing/cleanup_marker.h"
#include "session/storage_form.h"

namespace quillmar::session::recovery {

const base::Error kErrRecoveryBranchNotCovered =
    base::New("recovery branch is not covered by its parent");
const base::Error kErrRecoveryBranchInGracePeriod =
    base::New("recovery branch is still inside its safety grace period");
const base::Error kErrRecoveryBranchOutsideFolder =
    base::New("recovery branch must be a direct child of its session directory");
const base::Error kErrInvalidRecoverySessionPath = base::New("invalid recovery session path");

namespace {

using transcript::Message;

std::span<const Message> WithoutLeadingSystem(std::span<const Message> list) {
  if (!list.empty() && list.front().Role == "system") return list.subspan(1);
  return list;
}

bool IsStoragePrefix(std::span<const Message> covering, std::span<const Message> covered) {
  if (covering.size() < covered.size()) return false;
  for (size_t i = 0; i < covered.size(); ++i) {
    if (!MessagesEqualForStorage(covering[i], covered[i])) return false;
  }
  return true;
}

std::string Clean(std::string_view path) {
  const std::string_view trimmed = base::TrimSpace(path);
  return trimmed.empty() ? std::string() : base::CleanPath(trimmed);
}

bool IsTranscriptName(std::string_view name) {
  return name.ends_with(".jsonl") && !name.ends_with(".events.jsonl");
}

// A recovery branch as reclamation sees one.
bool QualifiesAsRecoveryBranch(const eventlog::BranchMeta& meta) {
  return meta.Recovered && !base::TrimSpace(meta.RecoveryDigest).empty() &&
         !base::TrimSpace(meta.ParentId).empty();
}

std::optional<eventlog::BranchMeta> LoadRecoveryMeta(const std::string& branch) {
  base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(branch);
  if (!meta || !meta->has_value() || !QualifiesAsRecoveryBranch(**meta)) return std::nullopt;
  return **meta;
}

std::string ParentPath(const std::string& branch, std::string_view folder,
                       const eventlog::BranchMeta& meta) {
  const std::string dir = folder.empty() ? base::DirName(branch) : Clean(folder);
  return base::JoinPath({dir, std::string(base::TrimSpace(meta.ParentId)) + ".jsonl"});
}

// The coverage test of a qualifying branch.
bool CoveredByParent(const std::string& branch, std::string_view folder,
                     const eventlog::BranchMeta& meta) {
  if (base::TrimSpace(meta.ParentId).empty()) return false;
  base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(branch);
  if (!loaded || *loaded == nullptr) return false;
  const std::vector<Message> branch_messages = (*loaded)->Snapshot();
  base::Result<std::string> digest = ContentDigestForMessages(branch_messages);
  if (!digest || *digest != base::TrimSpace(meta.RecoveryDigest)) return false;
  const std::string parent = ParentPath(branch, folder, meta);
  if (parent == branch || !listing::IsVisibleSession(parent)) return false;
  base::Result<std::unique_ptr<Session>> parent_loaded = eventlog::LoadSession(parent);
  if (!parent_loaded || *parent_loaded == nullptr) return false;
  const std::vector<Message> parent_messages = (*parent_loaded)->Snapshot();
  base::Result<std::string> parent_digest = ContentDigestForMessages(parent_messages);
  if (!parent_digest) return false;
  return *parent_digest == *digest || MessagesCover(parent_messages, branch_messages);
}

bool IdleFor(const std::string& branch, const eventlog::BranchMeta& meta, base::WallTime now,
             std::chrono::nanoseconds min_idle) {
  base::WallTime last = meta.UpdatedAt;
  if (last == base::kZeroTime) {
    struct stat info {};
    if (::stat(branch.c_str(), &info) != 0) return false;
    last = base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) +
        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  }
  return now - last >= min_idle;
}

fileutil::FileOps& OpsOf(const RecoveryReclaimOptions& options) {
  return options.Ops != nullptr ? *options.Ops : fileutil::DefaultFileOps();
}
const base::Clock& ClockOf(const RecoveryReclaimOptions& options) {
  return options.Clock != nullptr ? *options.Clock : base::SystemClock();
}

// Both removal guards, taken in byte order of the paths; the first is
// released again when the second fails.
base::Result<std::pair<lease::SessionRemovalGuard, lease::SessionRemovalGuard>> TryGuardPair(
    const std::string& first, const std::string& second, fileutil::FileOps& ops) {
  const bool swapped = second < first;
  base::Result<lease::SessionRemovalGuard> a =
      lease::TryAcquireSessionRemovalGuard(swapped ? second : first, ops);
  if (!a) return base::Fail(a.error());
  base::Result<lease::SessionRemovalGuard> b =
      lease::TryAcquireSessionRemovalGuard(swapped ? first : second, ops);
  if (!b) return base::Fail(b.error());  // a is released on the way out
  if (swapped) return std::pair(*std::move(b), *std::move(a));
  return std::pair(*std::move(a), *std::move(b));
}

}  // namespace

bool MessagesCover(std::span<const Message> covering, std::span<const Message> covered) {
  if (IsStoragePrefix(covering, covered)) return true;
  return IsStoragePrefix(WithoutLeadingSystem(covering), WithoutLeadingSystem(covered));
}

bool SessionContentSnapshot::MatchesDigest(std::string_view digest) const {
  const std::string_view trimmed = base::TrimSpace(digest);
  return !trimmed.empty() && trimmed == Digest;
}

std::optional<SessionContentSnapshot> LoadSessionContentSnapshot(std::string_view path) {
  if (base::TrimSpace(path).empty()) return std::nullopt;
  base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(path);
  if (!loaded || *loaded == nullptr) return std::nullopt;
  const Session& session = **loaded;
  if (session.NormalizedDirty() || session.EventLogDamaged()) return std::nullopt;
  SessionContentSnapshot snapshot{.Messages = session.Snapshot(), .Digest = {}};
  base::Result<std::string> digest = ContentDigestForMessages(snapshot.Messages);
  if (!digest) return std::nullopt;
  snapshot.Digest = *std::move(digest);
  return snapshot;
}

bool SessionContentCovers(std::string_view covering, std::string_view covered) {
  std::optional<SessionContentSnapshot> a = LoadSessionContentSnapshot(covering);
  if (!a) return false;
  std::optional<SessionContentSnapshot> b = LoadSessionContentSnapshot(covered);
  return b && a->Covers(*b);
}

bool SessionLeaseHeld(std::string_view path) {
  if (base::TrimSpace(path).empty()) return false;
  return lease::SessionLeaseHeldLocally(path) || lease::SessionLeaseHeldByOtherRuntime(path);
}

bool RecoveryBranchCoveredByParent(std::string_view branch, std::string_view folder) {
  const std::string path = Clean(branch);
  if (path.empty()) return false;
  std::optional<eventlog::BranchMeta> meta = LoadRecoveryMeta(path);
  return meta && CoveredByParent(path, folder, *meta);
}

base::Result<std::vector<std::string>> ReclaimableRecoveryBranches(
    std::string_view folder, base::WallTime now, std::chrono::nanoseconds min_idle) {
  std::vector<std::string> out;
  const std::string dir = Clean(folder);
  if (dir.empty()) return out;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) {
    if (errno == ENOENT) return out;
    return base::Fail(base::OsErrorFrom("read dir", dir));
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    if (entry->d_type != DT_DIR) names.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!IsTranscriptName(name)) continue;
    const std::string path = base::JoinPath({dir, name});
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    if (!listing::IsVisibleSession(path)) continue;
    std::optional<eventlog::BranchMeta> meta = LoadRecoveryMeta(path);
    if (!meta || !IdleFor(path, *meta, now, min_idle) || SessionLeaseHeld(path)) continue;
    if (CoveredByParent(path, dir, *meta)) out.push_back(path);
  }
  return out;
}

base::Result<lease::SessionRemovalGuard> TryAcquireRecoveryParentGuard(std::string_view branch,
                                                                       std::string_view folder,
                                                                       fileutil::FileOps& ops) {
  const std::string path = Clean(branch);
  std::optional<eventlog::BranchMeta> meta = path.empty() ? std::nullopt : LoadRecoveryMeta(path);
  if (!meta) return base::Fail(kErrRecoveryBranchNotCovered);
  const std::string parent = ParentPath(path, folder, *meta);
  if (parent == path || !listing::IsVisibleSession(parent))
    return base::Fail(kErrRecoveryBranchNotCovered);
  base::Result<lease::SessionRemovalGuard> guard =
      lease::TryAcquireSessionRemovalGuard(parent, ops);
  if (!guard) return guard;
  if (!CoveredByParent(path, folder, *meta)) return base::Fail(kErrRecoveryBranchNotCovered);
  return guard;
}

base::Result<void> TrashCoveredRecoveryBranch(std::string_view branch, std::string_view folder,
                                              bool enforce_grace,
                                              const RecoveryReclaimOptions& options) {
  const std::string path = Clean(branch);
  const std::string dir = Clean(folder);
  if (path.empty() || dir.empty() || path == "." || dir == "." || base::DirName(path) != dir) {
    return base::Fail(kErrRecoveryBranchOutsideFolder);
  }
  if (!IsTranscriptName(base::BaseName(path))) return base::Fail(kErrInvalidRecoverySessionPath);
  fileutil::FileOps& ops = OpsOf(options);
  const base::Clock& clock = ClockOf(options);
  base::Result<lease::SessionRemovalGuard> parent_guard =
      TryAcquireRecoveryParentGuard(path, dir, ops);
  if (!parent_guard) return base::Fail(parent_guard.error());
  base::Result<lease::SessionRemovalGuard> guard = lease::TryAcquireSessionRemovalGuard(path, ops);
  if (!guard) return base::Fail(guard.error());
  if (enforce_grace) {
    base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(path);
    if (!meta || !meta->has_value() ||
        !IdleFor(path, **meta, clock.Now(), kRecoveryBranchSafetyGrace)) {
      return base::Fail(kErrRecoveryBranchInGracePeriod);
    }
  }
  if (!RecoveryBranchCoveredByParent(path, dir)) return base::Fail(kErrRecoveryBranchNotCovered);
  base::Result<std::string> item = MoveToRecoveryTrash(path, *guard, ops, clock, options.Trash);
  if (!item) return base::Fail(item.error());
  return {};
}

std::vector<std::string> ReclaimRecoveryBranches(std::string_view folder,
                                                 const RecoveryReclaimOptions& options) {
  std::vector<std::string> trashed;
  base::Result<std::vector<std::string>> listed =
      ReclaimableRecoveryBranches(folder, ClockOf(options).Now(), kRecoveryBranchSafetyGrace);
  if (!listed) return trashed;
  for (const std::string& branch : *listed) {
    if (TrashCoveredRecoveryBranch(branch, folder, /*enforce_grace=*/true, options)) {
      trashed.push_back(branch);
    }
  }
  return trashed;
}

base::Result<void> TrashRecoveryBranchCoveredBy(std::string_view branch, std::string_view covering,
                                                std::string_view folder,
                                                const RecoveryReclaimOptions& options) {
  const std::string path = Clean(branch);
  const std::string cover = Clean(covering);
  const std::string dir = Clean(folder);
  if (path.empty() || cover.empty() || dir.empty() || path == "." || cover == "." || dir == "." ||
      path == cover || base::DirName(path) != dir || base::DirName(cover) != dir) {
    return base::Fail(kErrRecoveryBranchNotCovered);
  }
  base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(path);
  if (!meta || !meta->has_value() || !(*meta)->Recovered) {
    return base::Fail(kErrRecoveryBranchNotCovered);
  }
  fileutil::FileOps& ops = OpsOf(options);
  auto guards = TryGuardPair(cover, path, ops);
  if (!guards) return base::Fail(guards.error());
  if (!SessionContentCovers(cover, path)) return base::Fail(kErrRecoveryBranchNotCovered);
  if (!ValidRecoveryTrashKey(base::BaseName(path))) {
    return base::Fail(kErrInvalidRecoverySessionPath);
  }
  base::Result<std::string> item =
      MoveToRecoveryTrash(path, guards->second, ops, ClockOf(options), options.Trash);
  if (!item) return base::Fail(item.error());
  return {};
}

base::Result<void> ReparentRecoveryCanonical(std::string_view branch, std::string_view id,
                                             std::string_view folder,
                                             const RecoveryReclaimOptions& options) {
  const std::string path = Clean(branch);
  const std::string dir = Clean(folder);
  const std::string canonical_id(base::TrimSpace(id));
  if (path.empty() || dir.empty() || path == "." || dir == "." || canonical_id.empty() ||
      base::BaseName(canonical_id) != canonical_id || base::DirName(path) != dir) {
    return base::Fail(kErrRecoveryBranchNotCovered);
  }
  const std::string canonical = base::JoinPath({dir, canonical_id + ".jsonl"});
  if (canonical == path) return base::Fail(kErrRecoveryBranchNotCovered);
  fileutil::FileOps& ops = OpsOf(options);
  auto guards = TryGuardPair(path, canonical, ops);
  if (!guards) return base::Fail(guards.error());
  if (!SessionContentCovers(path, canonical)) return base::Fail(kErrRecoveryBranchNotCovered);
  base::Result<std::optional<eventlog::BranchMeta>> stored = eventlog::LoadBranchMeta(path);
  if (!stored || !stored->has_value() || !(*stored)->Recovered) {
    return base::Fail(kErrRecoveryBranchNotCovered);
  }
  eventlog::BranchMetaWriter writer(ops, ClockOf(options));
  return writer.Update(path, /*touch_updated=*/false,
                       [&](eventlog::BranchMeta& meta) -> base::Result<void> {
                         if (!meta.Recovered) return base::Fail(kErrRecoveryBranchNotCovered);
                         meta.ParentId = canonical_id;
                         meta.RecoveryDepth = 1;
                         return {};
                       });
}

}  // namespace quillmar::session::recovery
