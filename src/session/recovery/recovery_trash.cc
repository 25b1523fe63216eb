#include "session/recovery/recovery_trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/log.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_format.h"
#include "fileutil/atomic_write.h"
#include "fileutil/encoding/transcode.h"
#include "fileutil/stale_temps.h"
#include "session/eventlog/branch_meta.h"
#include "session/lease/session_removal_guard.h"
#include "session/recovery/remove_tree.h"
#include "session/recovery/subagent_runs.h"
#include "store/sidecar_names.h"

namespace quillmar::session::recovery {

const base::Error kErrInvalidRecoveryTrashKey = base::New("invalid recovery trash key");
const base::Error kErrInvalidRecoveryTrashTarget = base::New("invalid recovery trash target");

namespace {

// Folders of the trash are private like every session folder; files 0600.
constexpr mode_t kDirMode = 0700;
constexpr uint32_t kFileMode = 0600;
constexpr int kPublishAttempts = 999;

struct PendingRecord {
  std::string Key;
};

constexpr auto kPendingJson = base::JsonFields<PendingRecord>(
    "recovery trash marker", base::JsonMember("key", &PendingRecord::Key));
constexpr auto kTrashMetaJson = base::JsonFields<RecoveryTrashMeta>(
    "recovery trash record", base::JsonMember("key", &RecoveryTrashMeta::Key),
    base::JsonMember("deletedAt", &RecoveryTrashMeta::DeletedAt));

std::string Join(std::string_view dir, std::string_view name) {
  return base::JoinPath({dir, name});
}

template <typename Record, typename Fields>
base::Result<std::string> Encode(const Record& record, const Fields& fields) {
  base::JsonWriter w(base::JsonOptions{.EscapeHtml = true, .Indent = "  "});
  base::WriteJsonFields(w, record, fields);
  return w.Finish();
}

// What lstat says of path: absent (false), present (true) or an error.
base::Result<bool> Exists(const std::string& path, struct stat* out = nullptr) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return base::Fail(base::OsErrorFrom("stat", path));
  }
  if (out != nullptr) *out = info;
  return true;
}

// Whether path is a regular file; an entry of another kind is an error.
base::Result<bool> RegularFile(const std::string& path) {
  struct stat info {};
  base::Result<bool> found = Exists(path, &info);
  if (!found || !*found) return found;
  if (!S_ISREG(info.st_mode)) {
    return base::Fail(base::Errorf("recovery trash path is not a regular file: {}", path));
  }
  return true;
}

// Renames source onto destination (creating its folder) and flushes both
// folders, so the move is durable before the next one starts. A blank or
// missing source is skipped.
base::Result<void> MovePath(fileutil::FileOps& ops, const std::string& source,
                            const std::string& destination) {
  if (base::TrimSpace(source).empty()) return {};
  base::Result<bool> found = Exists(source);
  if (!found) return base::Fail(found.error());
  if (!*found) return {};
  const std::string to_dir = base::DirName(destination);
  if (base::Result<void> made = fileutil::MkdirAll(ops, to_dir, kDirMode, /*durable=*/true);
      !made) {
    return made;
  }
  if (ops.Rename(source, destination) != 0) {
    return base::Fail(base::OsErrorFrom("rename", source));
  }
  if (base::Result<void> synced = fileutil::SyncDir(ops, to_dir); !synced) return synced;
  const std::string from_dir = base::DirName(source);
  if (from_dir != to_dir) return fileutil::SyncDir(ops, from_dir);
  return {};
}

// Everything besides the transcript that goes with a session into the trash,
// in the order it is moved. Lock files stay; the guard deletes them.
std::vector<std::string> TrashSidecars(const std::string& transcript) {
  std::vector<std::string> paths = store::SessionSidecarFiles(transcript);
  paths.push_back(transcript + ".telemetry.json");
  paths.push_back(store::SessionCheckpointDir(transcript));
  paths.push_back(store::SessionJobsDir(transcript));
  paths.push_back(store::SessionInboxDir(transcript));
  return paths;
}

// Moves the sidecars of the live transcript and its sub-agent runs into
// item. A run's record goes last, so a move cut short is found again by the
// record and finished.
base::Result<void> MoveArtifacts(fileutil::FileOps& ops, const std::string& live,
                                 const std::string& item) {
  for (const std::string& sidecar : TrashSidecars(live)) {
    if (base::Result<void> moved = MovePath(ops, sidecar, Join(item, base::BaseName(sidecar)));
        !moved) {
      return moved;
    }
  }
  base::Result<std::vector<SubagentArtifact>> runs =
      ListSubagentsByParent(base::DirName(live), eventlog::BranchId(live));
  if (!runs) return base::Fail(runs.error());
  const std::string runs_dir = Join(item, kRecoveryTrashSubagentsDir);
  for (const SubagentArtifact& run : *runs) {
    std::vector<std::string> paths = store::SessionSidecarFiles(run.SessionPath);
    paths.push_back(run.SessionPath);
    paths.push_back(run.MetaPath);
    for (const std::string& path : paths) {
      if (base::Result<void> moved = MovePath(ops, path, Join(runs_dir, base::BaseName(path)));
          !moved) {
        return moved;
      }
    }
  }
  return {};
}

base::Result<std::string> ReserveStage(fileutil::FileOps& ops, const std::string& folder) {
  const std::string trash = RecoveryTrashDir(folder);
  if (base::Result<void> made = fileutil::MkdirAll(ops, trash, kDirMode, /*durable=*/true); !made) {
    return base::Fail(made.error());
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t random = 0;
    base::RandomFill(&random, sizeof(random));
    const std::string stage =
        Join(trash, std::string(kRecoveryTrashStagePrefix) + std::to_string(random));
    if (ops.Mkdir(stage, kDirMode) == 0) {
      if (base::Result<void> synced = fileutil::SyncDir(ops, trash); !synced) {
        return base::Fail(synced.error());
      }
      return stage;
    }
    if (errno != EEXIST) return base::Fail(base::OsErrorFrom("create recovery trash stage", stage));
  }
  return base::Fail(base::New("create recovery trash stage: too many collisions"));
}

base::Result<void> WritePending(fileutil::FileOps& ops, const std::string& stage,
                                std::string_view key) {
  if (!ValidRecoveryTrashKey(key)) return base::Fail(kErrInvalidRecoveryTrashKey);
  base::Result<std::string> data = Encode(PendingRecord{std::string(key)}, kPendingJson);
  if (!data) return base::Fail(data.error());
  return fileutil::AtomicWriteFileStrict(ops, Join(stage, kRecoveryTrashPendingName), *data,
                                         kFileMode);
}

// The marker's key; not found when the stage has no marker.
base::Result<std::optional<std::string>> ReadPending(const std::string& stage) {
  const std::string marker = Join(stage, kRecoveryTrashPendingName);
  base::Result<bool> found = Exists(marker);
  if (!found) return base::Fail(found.error());
  if (!*found) return std::optional<std::string>();
  base::Result<std::string> text = fileutil::encoding::ReadFileUtf8(marker);
  if (!text) return base::Fail(text.error());
  base::Result<PendingRecord> record = base::ParseJsonRecord(*text, kPendingJson);
  if (!record) return base::Fail(record.error());
  return std::optional<std::string>(std::string(base::TrimSpace(record->Key)));
}

base::Result<void> ClearPending(fileutil::FileOps& ops, const std::string& item) {
  const std::string marker = Join(item, kRecoveryTrashPendingName);
  if (ops.Unlink(marker) != 0) {
    if (errno == ENOENT) return {};
    return base::Fail(base::OsErrorFrom("remove", marker));
  }
  return fileutil::SyncDir(ops, item);
}

// Writes the record of a complete item. With create unset, an item that
// does not exist is reported as kErrNotExist and not made.
base::Result<void> WriteTrashMeta(fileutil::FileOps& ops, const std::string& item,
                                  std::string_view key, const base::Clock& clock, bool create) {
  if (create) {
    if (base::Result<void> made = fileutil::MkdirAll(ops, item, kDirMode, /*durable=*/true);
        !made) {
      return made;
    }
  } else {
    base::Result<bool> found = Exists(item);
    if (!found) return base::Fail(found.error());
    if (!*found) return base::Fail(base::OsErrorFrom("stat", item, ENOENT));
  }
  base::Result<std::string> data =
      Encode(RecoveryTrashMeta{.Key = std::string(key), .DeletedAt = base::UnixMilli(clock.Now())},
             kTrashMetaJson);
  if (!data) return base::Fail(data.error());
  return fileutil::AtomicWriteFileStrict(ops, Join(item, kRecoveryTrashMetaName), *data, kFileMode);
}

// Renames the stage to its item name: the key, or, when taken,
// "<id>-recovery-<unix ms>-<n>".
base::Result<std::string> Publish(fileutil::FileOps& ops, const std::string& stage,
                                  std::string_view key, const base::Clock& clock) {
  const std::string trash = base::DirName(stage);
  const std::string id(key.substr(0, key.size() - base::ExtName(key).size()));
  const int64_t millis = base::UnixMilli(clock.Now());
  for (int n = 0; n <= kPublishAttempts; ++n) {
    const std::string target =
        Join(trash, n == 0 ? std::string(key) : fmt::format("{}-recovery-{}-{}", id, millis, n));
    base::Result<bool> taken = Exists(target);
    if (!taken) return base::Fail(taken.error());
    if (*taken) continue;
    if (ops.Rename(stage, target) != 0) {
      const int code = errno;
      base::Result<bool> now = Exists(target);
      if (now && *now) continue;  // another move took the name meanwhile
      return base::Fail(base::OsErrorFrom("rename", stage, code));
    }
    if (base::Result<void> synced = fileutil::SyncDir(ops, trash); !synced) {
      return base::Fail(synced.error());
    }
    return target;
  }
  return base::Fail(base::New("could not publish recovery trash target"));
}

// The finish step, from a stage holding the transcript: moves the rest,
// publishes, records, and uses up the guard.
base::Result<std::string> FinishStage(fileutil::FileOps& ops, const std::string& stage,
                                      const std::string& key, lease::SessionRemovalGuard& guard,
                                      const base::Clock& clock) {
  const std::string folder = base::DirName(base::DirName(stage));
  if (base::Result<void> moved = MoveArtifacts(ops, Join(folder, key), stage); !moved) {
    return base::Fail(moved.error());
  }
  base::Result<std::string> item = Publish(ops, stage, key, clock);
  if (!item) return item;
  if (base::Result<void> recorded = WriteTrashMeta(ops, *item, key, clock, /*create=*/false);
      !recorded) {
    if (!base::Is(recorded.error(), base::kErrNotExist)) return base::Fail(recorded.error());
  } else if (base::Result<void> cleared = ClearPending(ops, *item); !cleared) {
    return base::Fail(cleared.error());
  }
  if (base::Result<void> removed = guard.RemoveSidecarsAndRelease(); !removed) {
    return base::Fail(removed.error());
  }
  return item;
}

// Removes a stage that holds nothing but its marker.
base::Result<void> RemoveEmptyStage(fileutil::FileOps& ops, const std::string& stage) {
  DIR* stream = ::opendir(stage.c_str());
  if (stream == nullptr) return base::Fail(base::OsErrorFrom("open", stage));
  bool only_marker = true;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name != kRecoveryTrashPendingName) only_marker = false;
  }
  ::closedir(stream);
  struct stat marker {};
  const std::string marker_path = Join(stage, kRecoveryTrashPendingName);
  if (!only_marker || ::lstat(marker_path.c_str(), &marker) != 0 || !S_ISREG(marker.st_mode)) {
    return base::Fail(base::New("recovery trash stage contains artifacts without a transcript"));
  }
  if (base::Result<void> removed = RemoveTree(ops, stage); !removed) return removed;
  return fileutil::SyncDir(ops, base::DirName(stage));
}

base::Result<void> ReconcileStage(fileutil::FileOps& ops, const std::string& stage,
                                  const std::string& key, const base::Clock& clock) {
  if (!ValidRecoveryTrashKey(key)) return base::Fail(kErrInvalidRecoveryTrashKey);
  const std::string folder = base::DirName(base::DirName(stage));
  base::Result<bool> staged = RegularFile(Join(stage, key));
  if (!staged) return base::Fail(staged.error());
  if (!base::BaseName(stage).starts_with(kRecoveryTrashStagePrefix)) {
    if (!*staged) {
      return base::Fail(base::New("published recovery trash item is missing transcript"));
    }
    base::Result<bool> recorded = Exists(Join(stage, kRecoveryTrashMetaName));
    if (!recorded) return base::Fail(recorded.error());
    if (!*recorded) {
      if (base::Result<void> written = WriteTrashMeta(ops, stage, key, clock, /*create=*/false);
          !written) {
        if (base::Is(written.error(), base::kErrNotExist)) return {};
        return written;
      }
    }
    return ClearPending(ops, stage);
  }
  const std::string live_path = Join(folder, key);
  base::Result<bool> live = RegularFile(live_path);
  if (!live) return base::Fail(live.error());
  if (*live && !*staged) return RemoveEmptyStage(ops, stage);
  if (*live && *staged) {
    return base::Fail(base::New("live and staged recovery transcripts both exist"));
  }
  if (!*live && !*staged)
    return base::Fail(base::New("recovery trash stage is missing transcript"));
  base::Result<lease::SessionRemovalGuard> guard =
      lease::TryAcquireSessionRemovalGuard(live_path, ops);
  if (!guard) return base::Fail(guard.error());
  base::Result<std::string> item = FinishStage(ops, stage, key, *guard, clock);
  if (!item) return base::Fail(item.error());
  return {};
}

std::vector<std::string> ListNames(const std::string& dir, base::Error& error) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) {
    if (errno != ENOENT) error = base::OsErrorFrom("read dir", dir);
    return names;
  }
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes of the files below path, links not followed.
int64_t TreeBytes(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  if (!S_ISDIR(info.st_mode)) return S_ISREG(info.st_mode) ? info.st_size : 0;
  base::Error ignored;
  int64_t total = 0;
  for (const std::string& name : ListNames(path, ignored)) total += TreeBytes(Join(path, name));
  return total;
}

// Deletes an item by renaming it out of the way first.
base::Result<void> PurgeItem(fileutil::FileOps& ops, const std::string& item) {
  const std::string trash = base::DirName(item);
  const std::string purge =
      Join(trash, std::string(kRecoveryTrashPurgePrefix) + base::RandomHex(8));
  if (ops.Rename(item, purge) != 0) return base::Fail(base::OsErrorFrom("rename", item));
  if (base::Result<void> synced = fileutil::SyncDir(ops, trash); !synced) return synced;
  if (base::Result<void> removed = RemoveTree(ops, purge); !removed) return removed;
  return fileutil::SyncDir(ops, trash);
}

}  // namespace

bool ValidRecoveryTrashKey(std::string_view key) {
  return !key.empty() && key.find('/') == std::string_view::npos && key != "." && key != ".." &&
         key.ends_with(".jsonl") && !key.ends_with(".events.jsonl");
}

std::string RecoveryTrashDir(std::string_view folder) {
  return Join(base::CleanPath(base::TrimSpace(folder)), kRecoveryTrashDirName);
}

base::Result<std::string> MoveToRecoveryTrash(std::string_view path,
                                              lease::SessionRemovalGuard& guard,
                                              fileutil::FileOps& ops, const base::Clock& clock,
                                              const RecoveryTrashOptions& options) {
  const std::string live = base::CleanPath(base::TrimSpace(path));
  const std::string key = base::BaseName(live);
  if (!ValidRecoveryTrashKey(key)) return base::Fail(base::New("invalid recovery session path"));
  // Without its transcript there is nothing to trash, and an item without
  // one would never count as complete.
  base::Result<bool> present = RegularFile(live);
  if (!present) return base::Fail(present.error());
  if (!*present) return base::Fail(base::OsErrorFrom("stat", live, ENOENT));
  const std::string folder = base::DirName(live);
  base::Result<std::string> stage = ReserveStage(ops, folder);
  if (!stage) return stage;
  if (base::Result<void> marked = WritePending(ops, *stage, key); !marked) {
    return base::Fail(marked.error());
  }
  if (base::Result<void> moved = MovePath(ops, live, Join(*stage, key)); !moved) {
    return base::Fail(moved.error());
  }
  base::Result<std::string> item = FinishStage(ops, *stage, key, guard, clock);
  if (!item) return item;
  if (base::Result<void> pruned = PruneRecoveryTrash(folder, options.Limits, *item, ops); !pruned) {
    base::LogWarn("session: keeping recovery trash over its bounds",
                  {{"path", folder}, base::ErrAttr(pruned.error())});
  }
  return item;
}

base::Result<void> ReconcileRecoveryTrashStages(std::string_view folder, fileutil::FileOps& ops,
                                                const base::Clock& clock,
                                                const RecoveryTrashOptions& options) {
  if (base::TrimSpace(folder).empty()) return {};
  const std::string trash = RecoveryTrashDir(folder);
  base::Error read_error;
  const std::vector<std::string> names = ListNames(trash, read_error);
  if (read_error) return base::Fail(read_error);
  std::vector<base::Error> failures;
  for (const std::string& name : names) {
    const std::string entry = Join(trash, name);
    if (name.starts_with(kRecoveryTrashPurgePrefix)) {
      if (base::Result<void> removed = RemoveTree(ops, entry); !removed) {
        failures.push_back(base::Wrapf(removed.error(), "remove recovery trash item {}", entry));
      }
      continue;
    }
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    base::Result<std::optional<std::string>> key = ReadPending(entry);
    if (!key) {
      failures.push_back(base::Wrapf(key.error(), "inspect recovery trash stage {}", entry));
      continue;
    }
    if (!key->has_value()) continue;  // complete, or reserved and never marked
    if (base::Result<void> done = ReconcileStage(ops, entry, **key, clock); !done) {
      failures.push_back(base::Wrapf(done.error(), "reconcile recovery trash stage {}", entry));
    }
  }
  // A writer that died while recording a stage's marker or an item's meta
  // left its temporary file inside the stage; the stage, finished, became
  // an item and would keep it for as long as the trash keeps the item.
  base::Error ignored;
  for (const std::string& name : ListNames(trash, ignored)) {
    if (name.starts_with(kRecoveryTrashPurgePrefix)) continue;
    const std::string entry = Join(trash, name);
    struct stat info {};
    if (::lstat(entry.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      fileutil::SweepStaleTemps(entry, clock);
    }
  }
  if (failures.empty()) {
    if (base::Result<void> pruned = PruneRecoveryTrash(folder, options.Limits, {}, ops); !pruned) {
      failures.push_back(pruned.error());
    }
  }
  if (!failures.empty()) return base::Fail(base::Join(std::move(failures)));
  return {};
}

base::Result<bool> ReconcileRecoveryTrashPending(const listing::CleanupPendingInfo& marker,
                                                 fileutil::FileOps& ops, const base::Clock& clock) {
  constexpr std::string_view kPrefix = "recovery-trash:";
  const std::string_view operation = base::TrimSpace(marker.Meta.Operation);
  if (!operation.starts_with(kPrefix)) return false;
  const std::string_view target = operation.substr(kPrefix.size());
  if (target.empty() || target.find('/') != std::string_view::npos || target == "." ||
      target == "..") {
    return base::Fail(kErrInvalidRecoveryTrashTarget);
  }
  const std::string live = base::CleanPath(base::TrimSpace(marker.SessionPath));
  base::Result<lease::SessionRemovalGuard> guard = lease::TryAcquireSessionRemovalGuard(live, ops);
  if (!guard) return base::Fail(guard.error());
  const std::string item = Join(RecoveryTrashDir(base::DirName(live)), target);
  if (base::Result<void> made = fileutil::MkdirAll(ops, item, kDirMode, /*durable=*/true); !made) {
    return base::Fail(made.error());
  }
  if (base::Result<void> moved = MoveArtifacts(ops, live, item); !moved) {
    return base::Fail(moved.error());
  }
  if (base::Result<void> recorded =
          WriteTrashMeta(ops, item, base::BaseName(live), clock, /*create=*/true);
      !recorded) {
    return base::Fail(recorded.error());
  }
  if (base::Result<void> cleared = listing::ClearCleanupPending(live, ops); !cleared) {
    return base::Fail(cleared.error());
  }
  if (base::Result<void> removed = guard->RemoveSidecarsAndRelease(); !removed) {
    return base::Fail(removed.error());
  }
  return true;
}

base::Result<void> PruneRecoveryTrash(std::string_view folder, const RecoveryTrashLimits& limits,
                                      std::string_view keep, fileutil::FileOps& ops) {
  if (base::TrimSpace(folder).empty()) return {};
  const std::string trash = RecoveryTrashDir(folder);
  base::Error read_error;
  const std::vector<std::string> names = ListNames(trash, read_error);
  if (read_error) return base::Fail(read_error);
  struct Item {
    std::string Path;
    int64_t DeletedAt = 0;
    int64_t Bytes = 0;
  };
  std::vector<Item> items;
  const std::string kept = keep.empty() ? std::string() : base::CleanPath(keep);
  for (const std::string& name : names) {
    if (name.starts_with(".")) continue;  // stages and items on their way out
    const std::string path = Join(trash, name);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    // Only complete items: a marker means a move is still under way.
    base::Result<bool> pending = Exists(Join(path, kRecoveryTrashPendingName));
    if (!pending || *pending) continue;
    base::Result<std::string> text =
        fileutil::encoding::ReadFileUtf8(Join(path, kRecoveryTrashMetaName));
    if (!text) continue;
    base::Result<RecoveryTrashMeta> meta = base::ParseJsonRecord(*text, kTrashMetaJson);
    if (!meta) continue;
    items.push_back(Item{.Path = path, .DeletedAt = meta->DeletedAt, .Bytes = TreeBytes(path)});
  }
  // Newest first; the kept item counts before every other.
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    if ((a.Path == kept) != (b.Path == kept)) return a.Path == kept;
    if (a.DeletedAt != b.DeletedAt) return a.DeletedAt > b.DeletedAt;
    return a.Path > b.Path;
  });
  int64_t count = 0;
  int64_t bytes = 0;
  std::vector<base::Error> failures;
  for (const Item& item : items) {
    const bool fits = count < limits.MaxItems && bytes + item.Bytes <= limits.MaxBytes;
    if (fits || item.Path == kept) {
      ++count;
      bytes += item.Bytes;
      continue;
    }
    if (base::Result<void> purged = PurgeItem(ops, item.Path); !purged) {
      failures.push_back(base::Wrapf(purged.error(), "remove recovery trash item {}", item.Path));
    }
  }
  if (!failures.empty()) return base::Fail(base::Join(std::move(failures)));
  return {};
}

}  // namespace quillmar::session::recovery
