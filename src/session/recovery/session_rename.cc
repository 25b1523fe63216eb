// Renames of over-long sessions: see session_rename.h.
#include "session/recovery/session_rename.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/path.h"
#include "base/text.h"
#include "fileutil/atomic_write.h"
#include "pathidentity/canonical_path.h"
#include "session/eventlog/branch_meta.h"
#include "session/lease/lock_files.h"
#include "session/lease/session_lease.h"
#include "session/listing/cleanup_marker.h"
#include "session/listing/recovery_filename.h"
#include "store/sidecar_names.h"

namespace quillmar::session::recovery {
namespace {

constexpr size_t kMaxFileNameBytes = 255;
constexpr size_t kLockSuffixBytes = 5;    // ".lock"
constexpr size_t kLeaseSuffixBytes = 11;  // ".lease.lock"
constexpr std::string_view kTranscriptExt = ".jsonl";

fileutil::FileOps& OpsOf(const SessionRenameOptions& options) {
  return options.Ops != nullptr ? *options.Ops : fileutil::DefaultFileOps();
}
const base::Clock& ClockOf(const SessionRenameOptions& options) {
  return options.Clock != nullptr ? *options.Clock : base::SystemClock();
}

std::string FileName(std::string_view path) { return std::filesystem::path(path).filename(); }
std::string DirOf(std::string_view path) {
  return std::filesystem::path(path).parent_path().string();
}

bool NameFits(std::string_view path, size_t extra) {
  return FileName(path).size() + extra <= kMaxFileNameBytes;
}

std::string Stem(std::string_view transcript) {
  std::string_view stem = transcript;
  if (stem.ends_with(kTranscriptExt)) stem.remove_suffix(kTranscriptExt.size());
  return std::string(stem);
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::OsErrorFrom("open", path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Fail(base::OsErrorFrom("read", path, EIO));
  return text;
}

// Whether something is at path (a dangling link counts); errors other than
// "does not exist" are returned.
base::Result<bool> Exists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return base::Fail(base::OsErrorFrom("stat", path));
}

// The suffixes moved from the old stem to the new one by a plain rename,
// in order.
constexpr std::string_view kMovedSuffixes[] = {
    ".goal-state.json",
    ".events.jsonl",
    ".events.jsonl.damaged",
    ".turns.jsonl",
    ".turns.jsonl.damaged",
    ".event-index.json",
    ".conflicts.jsonl",
    ".recovery.json",
    ".ckpt",
    ".jobs",
    ".inbox",
};

// The plain files of dir, by name in byte order. A missing folder is nothing.
base::Result<std::optional<std::vector<std::string>>> ListFiles(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    return base::Fail(base::OsErrorFrom("read dir", dir, ec.value()));
  }
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    names.push_back(it->path().filename());
  }
  if (ec) return base::Fail(base::OsErrorFrom("read dir", dir, ec.value()));
  std::sort(names.begin(), names.end());
  return names;
}

bool IsOverlongSessionName(std::string_view name) {
  return name.size() > kOverlongSessionNameBytes && store::IsSessionTranscriptName(name);
}

// A bare name of this folder: no separator, not "." or "..", no NUL.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string NewIdFor(std::string_view transcript) {
  return listing::RecoveryParentStem(eventlog::BranchId(transcript));
}

// The locks a rename holds from before its first move to after its last.
struct RenameLocks {
  std::optional<lease::SavePathLock> OldSave;
  std::optional<lease::SavePathLock> NewSave;
  lease::SessionLockFile LeaseLock;
  lease::SessionLockFile LockFile;
};

// Takes the locks of a rename of old_path to new_path; nothing when the
// session is in use (its lease held here or elsewhere, its lock file held).
base::Result<std::optional<RenameLocks>> TakeRenameLocks(const std::string& old_path,
                                                         const std::string& new_path,
                                                         const SessionRenameOptions& options) {
  std::optional<RenameLocks> locks(std::in_place);
  locks->OldSave.emplace(lease::LockSessionSavePath(old_path));
  locks->NewSave.emplace(lease::LockSessionSavePath(new_path));
  if (lease::SessionLeaseHeldLocally(old_path) || lease::SessionLeaseHeldLocally(new_path))
    return std::nullopt;
  if (NameFits(old_path, kLeaseSuffixBytes) &&
      lease::SessionLeaseHeldByOtherRuntime(old_path, ClockOf(options))) {
    return std::nullopt;
  }
  if (lease::SessionLeaseHeldByOtherRuntime(new_path, ClockOf(options))) return std::nullopt;
  if (NameFits(old_path, kLeaseSuffixBytes)) {
    // Held for the whole rename, so that no runtime takes the session's
    // lease between the check above and the move and then saves under the
    // old name.
    base::Result<lease::SessionLockFile> lease =
        lease::TryTakeSessionLockFileAt(old_path + ".lease.lock", OpsOf(options));
    if (!lease) {
      if (base::Is(lease.error(), lease::kErrSessionFileLockHeld)) return std::nullopt;
      return base::Fail(std::move(lease).error());
    }
    locks->LeaseLock = std::move(lease).value();
  }
  if (NameFits(old_path, kLockSuffixBytes)) {
    base::Result<lease::SessionLockFile> file =
        lease::TryTakeSessionLockFileAt(old_path + ".lock", OpsOf(options));
    if (!file) {
      if (base::Is(file.error(), lease::kErrSessionFileLockHeld)) return std::nullopt;
      return base::Fail(std::move(file).error());
    }
    locks->LockFile = std::move(file).value();
  }
  return locks;
}

// Everything after the transcript has moved: the sidecars, then the old
// lease files and lock file. Each step runs whatever the others did.
base::Error FinishRename(const std::string& old_path, const std::string& new_path,
                         const std::string& new_id, RenameLocks& locks,
                         const SessionRenameOptions& options) {
  fileutil::FileOps& ops = OpsOf(options);
  std::vector<base::Error> errs;
  if (base::Result<void> moved = MigrateSessionSidecars(old_path, new_path, new_id, options);
      !moved) {
    errs.push_back(std::move(moved).error());
  }
  if (NameFits(old_path, kLeaseSuffixBytes)) {
    for (const char* suffix : {".lease.json", ".lease.lock"}) {
      const std::string file = old_path + suffix;
      if (ops.Unlink(file) != 0 && errno != ENOENT) {
        errs.push_back(base::OsErrorFrom("remove", file));
      }
    }
  }
  // The lease lock file is gone now; a runtime that opened it meanwhile
  // finds, once it locks, that the path no longer names its file.
  locks.LeaseLock.Unlock();
  if (locks.LockFile.Held()) {
    if (base::Result<void> removed = locks.LockFile.RemoveAndUnlock(); !removed) {
      errs.push_back(std::move(removed).error());
    }
  }
  return base::Join(std::move(errs));
}

base::Result<void> WriteRenameMarker(const std::string& old_path, const std::string& new_path,
                                     fileutil::FileOps& ops) {
  nlohmann::ordered_json record;
  record["from"] = FileName(old_path);
  record["to"] = FileName(new_path);
  base::Result<std::string> encoded = base::EncodeJson(record);
  if (!encoded) return base::Fail(std::move(encoded).error());
  // Durable before the transcript moves: a crash after the move must find it.
  return fileutil::AtomicWriteFileStrict(ops, SessionRenameMarkerPath(new_path),
                                         base::IndentJson(*encoded, "  ") + "\n", 0600);
}

// What a rename marker in dir says, checked against the rename rule: its
// old name must be a plain over-long transcript name of the folder whose new
// id names the marker, so a marker's content can never point a move
// anywhere else.
struct PendingRename {
  std::string OldPath;
  std::string NewPath;
  std::string NewId;
};
base::Result<PendingRename> ReadRenameMarker(const std::string& dir,
                                             const std::string& marker_name) {
  const std::string marker = base::JoinPath({dir, marker_name});
  base::Result<std::string> text = ReadWholeFile(marker);
  if (!text) return base::Fail(std::move(text).error());
  base::Result<nlohmann::json> record = base::ParseJson(*text);
  const auto invalid = [&marker] { return base::Errorf("invalid rename marker {}", marker); };
  if (!record || !record->is_object() || !(*record)["from"].is_string())
    return base::Fail(invalid());
  const std::string from = (*record)["from"].get<std::string>();
  const std::string new_id =
      marker_name.substr(0, marker_name.size() - kRenamePendingSuffix.size());
  if (!IsPlainFileName(from) || !IsOverlongSessionName(from) || NewIdFor(from) != new_id ||
      !IsPlainFileName(new_id)) {
    return base::Fail(invalid());
  }
  return PendingRename{base::JoinPath({dir, from}),
                       base::JoinPath({dir, new_id + std::string(kTranscriptExt)}), new_id};
}

// Finishes or drops the rename a marker records. A rename whose transcript
// has not moved is dropped (the over-long pass starts it afresh); one whose
// transcript moved is finished and its new id returned.
base::Result<std::optional<std::string>> ResumeRename(const PendingRename& pending,
                                                      std::vector<base::Error>& errs,
                                                      const SessionRenameOptions& options) {
  fileutil::FileOps& ops = OpsOf(options);
  base::Result<std::optional<RenameLocks>> locks =
      TakeRenameLocks(pending.OldPath, pending.NewPath, options);
  if (!locks) return base::Fail(std::move(locks).error());
  if (!locks->has_value()) return std::nullopt;  // in use: the next pass retries
  base::Result<bool> old_exists = Exists(pending.OldPath);
  if (!old_exists) return base::Fail(std::move(old_exists).error());
  base::Result<bool> new_exists = Exists(pending.NewPath);
  if (!new_exists) return base::Fail(std::move(new_exists).error());
  if (*old_exists && *new_exists) {
    return base::Fail(base::Errorf("rename target {} already exists", FileName(pending.NewPath)));
  }
  if (!*new_exists) {
    // The transcript never moved, so nothing else did either.
    if (base::Result<void> cleared = ClearSessionRenameMarker(pending.NewPath, ops); !cleared) {
      return base::Fail(std::move(cleared).error());
    }
    return std::nullopt;
  }
  if (base::Error err =
          FinishRename(pending.OldPath, pending.NewPath, pending.NewId, **locks, options)) {
    errs.push_back(base::Wrapf(err, "{}", pending.OldPath));
  }
  return pending.NewId;
}

}  // namespace

std::string SessionRenameMarkerPath(std::string_view new_transcript) {
  return Stem(new_transcript) + std::string(kRenamePendingSuffix);
}

base::Result<void> ClearSessionRenameMarker(std::string_view new_transcript,
                                            fileutil::FileOps& ops) {
  const std::string marker = SessionRenameMarkerPath(new_transcript);
  if (ops.Unlink(marker) != 0 && errno != ENOENT) {
    return base::Fail(base::OsErrorFrom("remove", marker));
  }
  return {};
}

base::Result<void> MigratePinnedContextSidecar(std::string_view old_transcript,
                                               std::string_view new_transcript,
                                               std::string_view new_id, fileutil::FileOps& ops) {
  const std::string old_file = store::SessionPinnedContext(old_transcript);
  if (FileName(old_file).size() > kMaxFileNameBytes) return {};
  base::Result<std::string> text = ReadWholeFile(old_file);
  if (!text) {
    if (base::Is(text.error(), base::kErrNotExist)) return {};
    return base::Fail(std::move(text).error());
  }
  base::Result<nlohmann::json> object = base::ParseJson(*text);
  if (!object) return base::Fail(base::Wrap(object.error(), "decode pinned context sidecar"));
  if (!object->is_object()) {
    return base::Fail(base::New("decode pinned context sidecar: not a JSON object"));
  }
  (*object)["sessionId"] = std::string(new_id);
  base::Result<std::string> encoded = base::EncodeJson(*object);
  if (!encoded) return base::Fail(std::move(encoded).error());
  const std::string new_file = store::SessionPinnedContext(new_transcript);
  if (base::Result<void> written =
          fileutil::AtomicWriteFileStrict(ops, new_file, *encoded + "\n", 0600);
      !written) {
    return written;
  }
  if (ops.Unlink(old_file) != 0 && errno != ENOENT) {
    return base::Fail(base::OsErrorFrom("remove", old_file));
  }
  return {};
}

base::Result<void> MigrateSessionSidecars(std::string_view old_transcript,
                                          std::string_view new_transcript, std::string_view new_id,
                                          const SessionRenameOptions& options) {
  fileutil::FileOps& ops = OpsOf(options);
  const std::string old_path(old_transcript);
  const std::string new_path(new_transcript);
  std::vector<base::Error> errs;
  if (base::Result<void> pinned = MigratePinnedContextSidecar(old_path, new_path, new_id, ops);
      !pinned) {
    errs.push_back(std::move(pinned).error());
  }
  if (NameFits(old_path, kLockSuffixBytes)) {
    base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(old_path);
    if (!meta) {
      errs.push_back(std::move(meta).error());
    } else if (meta->has_value()) {
      eventlog::BranchMeta moved = **meta;
      moved.Id = std::string(new_id);
      eventlog::BranchMetaWriter writer(ops, ClockOf(options));
      if (base::Result<void> saved = writer.SavePreserveUpdated(new_path, moved); !saved) {
        errs.push_back(std::move(saved).error());
      } else if (ops.Unlink(eventlog::BranchMetaPath(old_path)) != 0 && errno != ENOENT) {
        errs.push_back(base::OsErrorFrom("remove", eventlog::BranchMetaPath(old_path)));
      }
    }
  }
  const std::string old_stem = Stem(old_path);
  const std::string new_stem = Stem(new_path);
  for (std::string_view suffix : kMovedSuffixes) {
    const std::string from = old_stem + std::string(suffix);
    if (FileName(from).size() > kMaxFileNameBytes) continue;
    const std::string to = new_stem + std::string(suffix);
    if (ops.Rename(from, to) != 0 && errno != ENOENT) {
      errs.push_back(base::OsErrorFrom("rename", from));
    }
  }
  // The moves must be durable before the marker that would redo them goes.
  if (base::Result<void> synced = fileutil::SyncDir(ops, DirOf(new_path)); !synced) {
    errs.push_back(std::move(synced).error());
  }
  if (errs.empty()) return {};
  return base::Fail(base::Join(std::move(errs)));
}

base::Result<SessionRenameOutcome> RenameOverlongSession(std::string_view transcript,
                                                         const SessionRenameOptions& options) {
  fileutil::FileOps& ops = OpsOf(options);
  const std::string old_path(transcript);
  const std::string new_id = NewIdFor(old_path);
  if (new_id == eventlog::BranchId(old_path)) return SessionRenameOutcome{};
  const std::string new_path =
      base::JoinPath({DirOf(old_path), new_id + std::string(kTranscriptExt)});
  base::Result<bool> taken = Exists(new_path);
  if (!taken) return base::Fail(std::move(taken).error());
  if (*taken) {
    return base::Fail(base::Errorf("rename target {} already exists", FileName(new_path)));
  }
  base::Result<std::optional<RenameLocks>> locks = TakeRenameLocks(old_path, new_path, options);
  if (!locks) return base::Fail(std::move(locks).error());
  if (!locks->has_value()) return SessionRenameOutcome{};
  // Looked at again under the locks: another rename may have won meanwhile.
  taken = Exists(new_path);
  if (!taken) return base::Fail(std::move(taken).error());
  if (*taken) {
    return base::Fail(base::Errorf("rename target {} already exists", FileName(new_path)));
  }
  if (base::Result<void> marked = WriteRenameMarker(old_path, new_path, ops); !marked) {
    return base::Fail(base::Wrap(marked.error(), "record rename"));
  }
  if (ops.Rename(old_path, new_path) != 0) {
    base::Error err = base::OsErrorFrom("rename", old_path);
    (void)ClearSessionRenameMarker(new_path, ops);
    return base::Fail(std::move(err));
  }
  SessionRenameOutcome outcome{new_id, {}};
  std::vector<base::Error> errs;
  // The sidecars follow only once the transcript's move is durable, so that
  // no crash leaves them under the new stem with the transcript under the old.
  if (base::Result<void> synced = fileutil::SyncDir(ops, DirOf(new_path)); !synced) {
    errs.push_back(std::move(synced).error());
  } else if (base::Error err = FinishRename(old_path, new_path, new_id, **locks, options)) {
    errs.push_back(err);
  }
  outcome.Err = base::Join(std::move(errs));
  return outcome;
}

base::Result<void> ReparentSessionBranches(std::string_view dir, const SessionRenameMap& renames,
                                           const SessionRenameOptions& options) {
  const std::string folder(dir);
  base::Result<std::optional<std::vector<std::string>>> names = ListFiles(folder);
  if (!names) return base::Fail(std::move(names).error());
  if (!names->has_value()) {
    return base::Fail(base::OsErrorFrom("read dir", folder, ENOENT));
  }
  eventlog::BranchMetaWriter writer(OpsOf(options), ClockOf(options));
  std::vector<base::Error> errs;
  for (const std::string& name : **names) {
    if (!store::IsSessionTranscriptName(name) ||
        name.size() + kLockSuffixBytes > kMaxFileNameBytes) {
      continue;
    }
    const std::string path = base::JoinPath({folder, name});
    lease::SavePathLock save = lease::LockSessionSavePath(path);
    base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(path);
    if (!meta) {
      errs.push_back(base::Wrapf(meta.error(), "{}", path));
      continue;
    }
    if (!meta->has_value()) continue;
    auto parent = renames.find((*meta)->ParentId);
    if (parent == renames.end() || parent->second == (*meta)->ParentId) continue;
    eventlog::BranchMeta updated = **meta;
    updated.ParentId = parent->second;
    if (base::Result<void> saved = writer.SavePreserveUpdated(path, updated); !saved) {
      errs.push_back(base::Wrapf(saved.error(), "{}", path));
    }
  }
  if (errs.empty()) return {};
  return base::Fail(base::Join(std::move(errs)));
}

base::Result<void> ReconcileOverlongSessionFilenames(std::string_view dir,
                                                     const SessionRenameOptions& options) {
  fileutil::FileOps& ops = OpsOf(options);
  const std::string folder(dir);
  base::Result<std::optional<std::vector<std::string>>> names = ListFiles(folder);
  if (!names) return base::Fail(std::move(names).error());
  if (!names->has_value()) return {};
  std::vector<base::Error> errs;
  SessionRenameMap renames;
  std::vector<std::string> settled;  // new transcripts whose markers go last

  // Renames a crash interrupted come first: their sessions must not be
  // split across two names, nor be renamed a second time.
  for (const std::string& name : **names) {
    if (!name.ends_with(kRenamePendingSuffix)) continue;
    base::Result<PendingRename> pending = ReadRenameMarker(folder, name);
    if (!pending) {
      errs.push_back(std::move(pending).error());
      continue;
    }
    const size_t before = errs.size();
    base::Result<std::optional<std::string>> resumed = ResumeRename(*pending, errs, options);
    if (!resumed) {
      errs.push_back(base::Wrapf(resumed.error(), "{}", pending->OldPath));
    } else if (resumed->has_value()) {
      renames[eventlog::BranchId(pending->OldPath)] = **resumed;
      // A step that failed again keeps the marker for the next pass.
      if (errs.size() == before) settled.push_back(pending->NewPath);
    }
  }

  for (const std::string& name : **names) {
    if (!IsOverlongSessionName(name)) continue;
    const std::string path = base::JoinPath({folder, name});
    if (renames.contains(eventlog::BranchId(path)) || listing::IsCleanupPending(path)) continue;
    base::Result<SessionRenameOutcome> renamed = RenameOverlongSession(path, options);
    if (!renamed) {
      errs.push_back(base::Wrapf(renamed.error(), "{}", path));
      continue;
    }
    if (renamed->Err) errs.push_back(base::Wrapf(renamed->Err, "{}", path));
    if (!renamed->NewId.empty()) {
      renames[eventlog::BranchId(path)] = renamed->NewId;
      // A rename with a failed step keeps its marker: the next pass moves
      // what is still under the old stem.
      if (!renamed->Err) {
        settled.push_back(base::JoinPath({folder, renamed->NewId + std::string(kTranscriptExt)}));
      }
    }
  }

  if (!renames.empty()) {
    if (base::Result<void> reparented = ReparentSessionBranches(folder, renames, options);
        !reparented) {
      errs.push_back(std::move(reparented).error());
    } else if (base::Result<void> synced = fileutil::SyncDir(ops, folder); !synced) {
      errs.push_back(std::move(synced).error());
    } else {
      // Only now is every trace of the old id gone; until then the next pass
      // must find the rename again to re-parent the children.
      for (const std::string& new_path : settled) {
        if (base::Result<void> cleared = ClearSessionRenameMarker(new_path, ops); !cleared) {
          errs.push_back(std::move(cleared).error());
        }
      }
    }
  }
  if (errs.empty()) return {};
  return base::Fail(base::Join(std::move(errs)));
}

}  // namespace quillmar::session::recovery
