// The legacy session import: see legacy_import.h.
#include "session/recovery/legacy_import.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/crypto.h"
#include "base/path.h"
#include "base/text.h"
#include "fileutil/atomic_write.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/event_log.h"
#include "session/eventlog/session_load.h"
#include "session/lease/lock_files.h"
#include "session/recovery/legacy_import_files.h"
#include "session/recovery/legacy_transcript.h"
#include "session/recovery/session_rename.h"
#include "session/save/save.h"
#include "session/session.h"
#include "store/sidecar_names.h"

namespace quillmar::session::recovery {
namespace {

constexpr std::string_view kTranscriptExt = ".jsonl";
constexpr std::string_view kEventLogExt = ".events.jsonl";
constexpr std::string_view kBackupExt = ".jsonl.bak";
constexpr std::string_view kSubagentPrefix = "subagent-";
constexpr std::string_view kSubagentsFolder = "subagents";
// How far an earlier flat import's time may be from its event log's.
constexpr int64_t kFlatImportSlackSeconds = 2;

struct Entry {
  std::string Name;
  bool File = false;  // a plain file (never a link)
  bool Dir = false;   // a real folder (never a link)
};

// The entries of dir by name; nothing when it cannot be read. Links are
// neither files nor folders here: an import never follows one out of the
// folder it was pointed at.
std::optional<std::vector<Entry>> ReadEntries(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<Entry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const std::filesystem::file_status status = it->symlink_status(type_ec);
    entries.push_back(Entry{.Name = it->path().filename(),
                            .File = std::filesystem::is_regular_file(status),
                            .Dir = std::filesystem::is_directory(status)});
  }
  if (ec) return std::nullopt;
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  return entries;
}

std::optional<struct stat> StatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}
bool Exists(const std::string& path) { return StatOf(path).has_value(); }

int Compare(const struct timespec& a, const struct timespec& b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec ? -1 : 1;
  if (a.tv_nsec != b.tv_nsec) return a.tv_nsec < b.tv_nsec ? -1 : 1;
  return 0;
}

std::string IdOf(std::string_view name, std::string_view ext) {
  return std::string(name.substr(0, name.size() - ext.size()));
}

bool HasNativeEventLog(const std::string& transcript) {
  base::Result<eventlog::SessionEventLogProbe> probe =
      eventlog::ProbeSessionEventLogWithLimits(transcript);
  return probe && probe->Usable && !probe->TooNew && probe->Size > 0;
}

bool IsLegacyEventLog(const std::string& dir, const Entry& entry) {
  if (!entry.File || !entry.Name.ends_with(kEventLogExt)) return false;
  const std::string id = IdOf(entry.Name, kEventLogExt);
  return !HasNativeEventLog(base::JoinPath({dir, id + std::string(kTranscriptExt)}));
}

// The ids an import may use: the target "<id>.jsonl" is then a plain name
// inside the destination folder, whatever the source folder holds.
bool IsImportableId(std::string_view id) {
  return IsImportableFileName(std::string(id) + std::string(kTranscriptExt));
}

// Writes messages as a new session at target, only where no file of a
// session exists yet (base::kErrExist otherwise). The transcript appears
// whole or not at all: a save through the ordinary pipeline writes the
// event log first, and a crash there would leave a session file that makes
// every later run skip the session as imported while nothing loads.
base::Result<void> PublishSessionCopy(const std::vector<Message>& messages,
                                      const std::string& target, fileutil::FileOps& ops) {
  if (save::SessionArtifactExists(target)) return base::Fail(base::kErrExist);
  std::string data;
  for (const Message& message : messages) {
    base::Result<std::string> line = transcript::MarshalMessage(message);
    if (!line) return base::Fail(std::move(line).error());
    data += *line;
    data += '\n';
  }
  const std::string dir = std::filesystem::path(target).parent_path();
  if (base::Result<void> made = fileutil::MkdirAll(ops, dir, 0700, true); !made) return made;
  if (base::Result<void> created = fileutil::AtomicCreateFile(ops, target, data, 0600); !created) {
    return created;
  }
  return fileutil::SyncDir(ops, dir);
}

class Importer {
 public:
  Importer(std::string source, std::string dest, const LegacyImportRouter& router,
           fileutil::FileOps& ops)
      : source_(std::move(source)), dest_(std::move(dest)), router_(router), ops_(ops) {}

  LegacyImportResult Full(std::string_view import_marker, std::string_view transcript_marker);
  LegacyImportResult RehomeStranded(std::string_view import_marker);

 private:
  struct Destination {
    std::string Dir;
    std::string Title;
    bool MetaTravels = false;
  };

  std::string RouteWorkspace(const std::string& workspace) const {
    if (!router_ || workspace.empty() || !DirExists(workspace)) return {};
    return router_(workspace);
  }
  Destination ByLegacyMeta(const std::string& dir, const std::string& id) const {
    const LegacyMeta meta = ReadLegacyMeta(base::JoinPath({dir, id + ".meta.json"}));
    std::string routed = RouteWorkspace(meta.Workspace);
    return Destination{routed.empty() ? dest_ : std::move(routed), meta.Summary, false};
  }
  Destination ForTranscript(const std::string& transcript, const std::string& id) const;
  std::optional<Destination> ForStranded(const std::string& transcript,
                                         const std::string& id) const;

  static std::string Target(const std::string& dir, const std::string& id) {
    return base::JoinPath({dir, id + std::string(kTranscriptExt)});
  }
  void Imported(const std::string& target, const struct timespec& time, const Destination& to,
                const std::string& id) {
    SetFileTimes(target, time);
    RecordImportedTitle(to.Dir, id, to.Title, ops_);
    ++count_;
  }
  bool CopyTransformed(const std::string& source, const std::string& target) {
    return Copied(TransformAndCopyLegacyTranscript(source, target, ops_));
  }
  bool CopyNative(const std::string& source, const std::string& target) {
    base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSessionUnlocked(source);
    if (!loaded) return false;
    return Copied(PublishSessionCopy((*loaded)->Snapshot(), target, ops_));
  }
  // A copy that failed for another reason than an existing target (a full
  // disk, say) keeps the import from being marked complete, so the next
  // run tries the session again instead of skipping it for good.
  bool Copied(const base::Result<void>& copied) {
    if (!copied && !base::Is(copied.error(), base::kErrExist)) incomplete_ = true;
    return copied.has_value();
  }
  // A rebuilt session saved at target: imported, skipped, or an error that
  // ends the import.
  enum class Saved { kImported, kSkipped };
  base::Result<Saved> SaveRebuilt(const std::string& event_log, const std::string& target);
  bool CopySubagents(const std::string& source_dir, const std::string& dest_dir,
                     const std::string& id) {
    return CopySubagentArtifacts(source_dir, dest_dir, id, ops_).has_value();
  }

  // The event logs, transcripts and backups of the source folder itself.
  base::Error ImportEventLogs(const std::vector<Entry>& entries, const std::set<std::string>& ids);
  void ImportTranscripts(const std::vector<Entry>& entries, const std::set<std::string>& ids);
  void ImportBackups(const std::vector<Entry>& entries, const std::set<std::string>& ids);
  void ImportSubDirectory(const std::string& dir);

  bool MoveFlatImport(const std::string& flat, const std::string& target,
                      const std::optional<struct stat>& log);
  std::optional<bool> MoveNativeFlatImport(const std::string& flat, const std::string& target);

  std::string source_;
  std::string dest_;
  const LegacyImportRouter& router_;
  fileutil::FileOps& ops_;
  int count_ = 0;
  bool subagent_copy_failed_ = false;
  bool incomplete_ = false;
};

std::set<std::string> LegacyEventLogIds(const std::string& dir, const std::vector<Entry>& entries) {
  std::set<std::string> ids;
  for (const Entry& entry : entries) {
    if (IsLegacyEventLog(dir, entry)) ids.insert(IdOf(entry.Name, kEventLogExt));
  }
  return ids;
}

Importer::Destination Importer::ForTranscript(const std::string& transcript,
                                              const std::string& id) const {
  base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(transcript);
  if (meta && meta->has_value() && !(*meta)->Scope.empty()) {
    const eventlog::BranchMeta& branch = **meta;
    Destination to{dest_, std::string(base::TrimSpace(branch.TopicTitle)), false};
    if (branch.Scope == "project") {
      std::string routed = RouteWorkspace(branch.WorkspaceRoot);
      if (!routed.empty()) {
        to.Dir = std::move(routed);
        to.MetaTravels = true;
      }
    } else {
      to.MetaTravels = true;
    }
    return to;
  }
  return ByLegacyMeta(source_, id);
}

std::optional<Importer::Destination> Importer::ForStranded(const std::string& transcript,
                                                           const std::string& id) const {
  base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(transcript);
  if (meta && meta->has_value() && !(*meta)->Scope.empty()) {
    const eventlog::BranchMeta& branch = **meta;
    if (branch.Scope != "project") return std::nullopt;
    std::string routed = RouteWorkspace(branch.WorkspaceRoot);
    if (routed.empty()) return std::nullopt;
    return Destination{std::move(routed), std::string(base::TrimSpace(branch.TopicTitle)), true};
  }
  const LegacyMeta legacy = ReadLegacyMeta(base::JoinPath({source_, id + ".meta.json"}));
  std::string routed = RouteWorkspace(legacy.Workspace);
  if (routed.empty()) return std::nullopt;
  return Destination{std::move(routed), legacy.Summary, false};
}

base::Result<Importer::Saved> Importer::SaveRebuilt(const std::string& event_log,
                                                    const std::string& target) {
  base::Result<std::vector<Message>> messages = ReconstructLegacySession(event_log);
  if (!messages || messages->empty()) return Saved::kSkipped;
  base::Result<void> saved = PublishSessionCopy(*messages, target, ops_);
  if (saved) return Saved::kImported;
  if (base::Is(saved.error(), base::kErrExist)) return Saved::kSkipped;
  return base::Fail(std::move(saved).error());
}

base::Error Importer::ImportEventLogs(const std::vector<Entry>& entries,
                                      const std::set<std::string>& ids) {
  for (const Entry& entry : entries) {
    if (!entry.File || !entry.Name.ends_with(kEventLogExt)) continue;
    const std::string id = IdOf(entry.Name, kEventLogExt);
    if (!ids.contains(id) || !IsImportableId(id)) continue;
    const std::string log = base::JoinPath({source_, entry.Name});
    const Destination to = ByLegacyMeta(source_, id);
    const std::string target = Target(to.Dir, id);
    if (Exists(target)) continue;
    const std::optional<struct stat> log_stat = StatOf(log);
    const struct timespec log_time = log_stat ? log_stat->st_mtim : timespec{};
    if (!SameDirPath(to.Dir, dest_) && MoveFlatImport(Target(dest_, id), target, log_stat)) {
      RecordImportedTitle(to.Dir, id, to.Title, ops_);
      ++count_;
      continue;
    }
    const std::string sibling = Target(source_, id);
    const std::optional<struct stat> sibling_stat = StatOf(sibling);
    if (sibling_stat && S_ISREG(sibling_stat->st_mode) && IsLegacyMessageFormat(sibling) &&
        (!log_stat || Compare(sibling_stat->st_mtim, log_time) >= 0) &&
        CopyTransformed(sibling, target)) {
      Imported(target, log_time, to, id);
      continue;
    }
    base::Result<Saved> saved = SaveRebuilt(log, target);
    if (!saved) return std::move(saved).error();
    if (*saved == Saved::kImported) Imported(target, log_time, to, id);
  }
  return {};
}

void Importer::ImportTranscripts(const std::vector<Entry>& entries,
                                 const std::set<std::string>& ids) {
  for (const Entry& entry : entries) {
    if (!entry.File || !entry.Name.ends_with(kTranscriptExt) ||
        entry.Name.ends_with(kEventLogExt)) {
      continue;
    }
    const std::string id = IdOf(entry.Name, kTranscriptExt);
    const std::string source = base::JoinPath({source_, entry.Name});
    if (ids.contains(id) || id.starts_with(kSubagentPrefix) || !IsImportableId(id) ||
        !IsLegacyMessageFormat(source)) {
      continue;
    }
    const Destination to = ForTranscript(source, id);
    const std::string target = Target(to.Dir, id);
    if (Exists(target)) {
      if (to.MetaTravels && !CopySubagents(source_, to.Dir, id)) subagent_copy_failed_ = true;
      continue;
    }
    const std::optional<struct stat> source_stat = StatOf(source);
    const bool copied =
        HasNativeEventLog(source) ? CopyNative(source, target) : CopyTransformed(source, target);
    if (!copied || !source_stat) continue;
    if (to.MetaTravels) {
      CopyBranchMetaSidecar(source, target, ops_);
      if (!CopySubagents(source_, to.Dir, id)) subagent_copy_failed_ = true;
    }
    Imported(target, source_stat->st_mtim, to, id);
  }
}

void Importer::ImportBackups(const std::vector<Entry>& entries, const std::set<std::string>& ids) {
  for (const Entry& entry : entries) {
    if (!entry.File || !entry.Name.ends_with(kBackupExt)) continue;
    const std::string id = IdOf(entry.Name, kBackupExt);
    if (ids.contains(id) || !IsImportableId(id) || Exists(Target(source_, id))) continue;
    const std::string backup = base::JoinPath({source_, entry.Name});
    const Destination to = ByLegacyMeta(source_, id);
    const std::string target = Target(to.Dir, id);
    const std::optional<struct stat> backup_stat = StatOf(backup);
    if (Exists(target) || !backup_stat || !IsLegacyMessageFormat(backup)) continue;
    if (CopyTransformed(backup, target)) Imported(target, backup_stat->st_mtim, to, id);
  }
}

void Importer::ImportSubDirectory(const std::string& dir) {
  std::optional<std::vector<Entry>> entries = ReadEntries(dir);
  if (!entries) return;
  const std::set<std::string> ids = LegacyEventLogIds(dir, *entries);
  for (const Entry& entry : *entries) {
    if (!entry.File) continue;
    std::string id;
    std::string file_source;  // empty: rebuild from the event log
    const std::string path = base::JoinPath({dir, entry.Name});
    if (entry.Name.ends_with(kEventLogExt)) {
      id = IdOf(entry.Name, kEventLogExt);
      if (!ids.contains(id)) continue;
      const std::string sibling = Target(dir, id);
      const std::optional<struct stat> sibling_stat = StatOf(sibling);
      const std::optional<struct stat> log_stat = StatOf(path);
      if (sibling_stat && S_ISREG(sibling_stat->st_mode) && IsLegacyMessageFormat(sibling) &&
          (!log_stat || Compare(sibling_stat->st_mtim, log_stat->st_mtim) >= 0)) {
        file_source = sibling;
      }
    } else if (entry.Name.ends_with(kTranscriptExt)) {
      id = IdOf(entry.Name, kTranscriptExt);
      if (ids.contains(id) || !IsLegacyMessageFormat(path)) continue;
      file_source = path;
    } else {
      continue;
    }
    if (!IsImportableId(id)) continue;
    const Destination to = ByLegacyMeta(dir, id);
    const std::string target = Target(to.Dir, id);
    if (Exists(target)) continue;
    const std::optional<struct stat> entry_stat = StatOf(path);
    if (!entry_stat) continue;
    if (file_source.empty()) {
      base::Result<Saved> saved = SaveRebuilt(path, target);
      if (!saved) return;  // the sub-folder ends here; its error is dropped
      if (*saved == Saved::kImported) Imported(target, entry_stat->st_mtim, to, id);
      continue;
    }
    const bool copied = HasNativeEventLog(file_source) ? CopyNative(file_source, target)
                                                       : CopyTransformed(file_source, target);
    if (copied) Imported(target, entry_stat->st_mtim, to, id);
  }
}

std::optional<bool> Importer::MoveNativeFlatImport(const std::string& flat,
                                                   const std::string& target) {
  lease::SavePathLock flat_save = lease::LockSessionSavePath(flat);
  if (!HasNativeEventLog(flat)) return std::nullopt;
  base::Result<lease::SessionLockFile> flat_lock = lease::LockSessionFile(base::Background(), flat);
  if (!flat_lock) return false;
  lease::SavePathLock target_save = lease::LockSessionSavePath(target);
  const std::string target_dir = std::filesystem::path(target).parent_path();
  if (!fileutil::MkdirAll(ops_, target_dir, 0700, true)) return false;
  base::Result<lease::SessionLockFile> target_lock =
      lease::LockSessionFile(base::Background(), target);
  if (!target_lock || save::SessionArtifactExists(target)) return false;
  base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSessionUnlocked(flat);
  if (!loaded) return false;
  if (!save::detail::SaveLocked(**loaded, target, save::SaveMode::kSnapshot,
                                save::DefaultSaveSteps()))
    return false;
  base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(flat);
  if (!meta) return false;
  if (meta->has_value()) {
    eventlog::BranchMeta moved = **meta;
    moved.Id = eventlog::BranchId(target);
    if (!eventlog::BranchMetaWriter(ops_).Save(target, moved)) return false;
  }
  if (!MigratePinnedContextSidecar(flat, target, eventlog::BranchId(target), ops_)) return false;
  std::vector<std::string> doomed = store::SessionSidecarFiles(flat);
  doomed.push_back(flat);
  for (const std::string& file : doomed) {
    if (ops_.Unlink(file) != 0 && errno != ENOENT) return false;
  }
  // The session is gone from here, so its lock file goes too (while held,
  // so nobody who opened it meanwhile believes it locks a live session).
  (void)flat_lock->RemoveAndUnlock();
  return true;
}

bool Importer::MoveFlatImport(const std::string& flat, const std::string& target,
                              const std::optional<struct stat>& log) {
  const std::optional<struct stat> flat_stat = StatOf(flat);
  if (!log || !flat_stat || !S_ISREG(flat_stat->st_mode)) return false;
  const int64_t flat_ns = flat_stat->st_mtim.tv_sec * 1'000'000'000LL + flat_stat->st_mtim.tv_nsec;
  const int64_t log_ns = log->st_mtim.tv_sec * 1'000'000'000LL + log->st_mtim.tv_nsec;
  if (std::llabs(flat_ns - log_ns) > kFlatImportSlackSeconds * 1'000'000'000LL) return false;
  if (std::optional<bool> native = MoveNativeFlatImport(flat, target)) return *native;
  const std::string target_dir = std::filesystem::path(target).parent_path();
  if (!fileutil::MkdirAll(ops_, target_dir, 0700, true)) return false;
  if (ops_.Link(flat, target) != 0) {
    if (errno == EEXIST || !CopyTransformed(flat, target)) return false;
  } else if (!fileutil::SyncDir(ops_, target_dir)) {
    return false;
  }
  return ops_.Unlink(flat) == 0;
}

LegacyImportResult Importer::Full(std::string_view import_marker,
                                  std::string_view transcript_marker) {
  std::optional<std::vector<Entry>> entries = ReadEntries(source_);
  if (!entries) return {};
  const std::set<std::string> ids = LegacyEventLogIds(source_, *entries);
  if (base::Error err = ImportEventLogs(*entries, ids)) return {count_, err};
  if (!ImportMarkerExists(dest_, transcript_marker)) {
    ImportTranscripts(*entries, ids);
    ImportBackups(*entries, ids);
  }
  for (const Entry& entry : *entries) {
    if (!entry.Dir || entry.Name == kSubagentsFolder) continue;
    const std::string dir = base::JoinPath({source_, entry.Name});
    std::optional<std::vector<Entry>> inner = ReadEntries(dir);
    if (!inner || std::none_of(inner->begin(), inner->end(),
                               [](const Entry& e) { return e.Name.ends_with(kTranscriptExt); })) {
      continue;
    }
    ImportSubDirectory(dir);
  }
  if (!subagent_copy_failed_ && !incomplete_)
    WriteImportMarkers(dest_, import_marker, transcript_marker, ops_);
  return {count_, {}};
}

LegacyImportResult Importer::RehomeStranded(std::string_view import_marker) {
  if (!router_) return {};
  const std::optional<struct stat> marker = StatOf(base::JoinPath({dest_, import_marker}));
  std::optional<std::vector<Entry>> entries = ReadEntries(source_);
  if (!marker || !entries) return {};
  bool failed = false;
  for (const Entry& entry : *entries) {
    if (!entry.File || !entry.Name.ends_with(kTranscriptExt) ||
        entry.Name.ends_with(kEventLogExt)) {
      continue;
    }
    const std::string id = IdOf(entry.Name, kTranscriptExt);
    const std::string source = base::JoinPath({source_, entry.Name});
    const std::optional<struct stat> source_stat = StatOf(source);
    if (id.starts_with(kSubagentPrefix) || !IsImportableId(id) || !source_stat ||
        Compare(source_stat->st_mtim, marker->st_mtim) <= 0 || !IsLegacyMessageFormat(source)) {
      continue;
    }
    const std::optional<Destination> to = ForStranded(source, id);
    if (!to || SameDirPath(to->Dir, dest_)) continue;
    const std::string target = Target(to->Dir, id);
    if (Exists(target)) {
      if (!CopySubagents(source_, to->Dir, id)) failed = true;
      continue;
    }
    if (!CopyTransformed(source, target)) {
      failed = true;
      continue;
    }
    CopyBranchMetaSidecar(source, target, ops_);
    if (!CopySubagents(source_, to->Dir, id)) failed = true;
    Imported(target, source_stat->st_mtim, *to, id);
  }
  if (!failed) {
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    (void)::utimensat(AT_FDCWD, base::JoinPath({dest_, import_marker}).c_str(), now, 0);
  }
  return {count_, {}};
}

}  // namespace

std::string ExplicitLegacyImportMarker(std::string_view source) {
  const std::string trimmed(base::TrimSpace(source));
  base::Result<std::string> absolute = base::AbsPath(trimmed);
  const std::string cleaned = base::CleanPath(absolute ? *absolute : trimmed);
  const base::Sha256Digest digest = base::Sha256(cleaned);
  return ".legacy-imported.explicit." +
         base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

LegacyImportResult MigrateLegacySessionsWithMarkers(std::string_view source, std::string_view dest,
                                                    std::string_view import_marker,
                                                    std::string_view transcript_marker,
                                                    const LegacyImportRouter& router,
                                                    const LegacyImportOptions& options) {
  fileutil::FileOps& ops = options.Ops != nullptr ? *options.Ops : fileutil::DefaultFileOps();
  const std::string import_name =
      import_marker.empty() ? ".legacy-imported" : std::string(import_marker);
  const std::string transcript_name =
      transcript_marker.empty() ? ".legacy-imported.v3-jsonl" : std::string(transcript_marker);
  Importer importer{std::string(source), std::string(dest), router, ops};
  const std::string dest_dir(dest);
  if (ImportMarkerExists(dest_dir, import_name) && ImportMarkerExists(dest_dir, transcript_name)) {
    return importer.RehomeStranded(import_name);
  }
  return importer.Full(import_name, transcript_name);
}

LegacyImportResult MigrateLegacySessions(std::string_view source, std::string_view dest,
                                         const LegacyImportRouter& router,
                                         const LegacyImportOptions& options) {
  return MigrateLegacySessionsWithMarkers(source, dest, ".legacy-imported.v2-routed",
                                          ".legacy-imported.v3-jsonl", router, options);
}

LegacyImportResult MigrateLegacySessionsFromConfigDir(std::string_view source,
                                                      std::string_view dest,
                                                      const LegacyImportRouter& router,
                                                      const LegacyImportOptions& options) {
  return MigrateLegacySessionsWithMarkers(source, dest,
                                          ".legacy-imported.v0-events-config.v2-routed",
                                          ".legacy-imported.v3-jsonl", router, options);
}

LegacyImportResult MigrateLegacySessionsFromExplicitDir(std::string_view source,
                                                        std::string_view dest,
                                                        const LegacyImportRouter& router,
                                                        const LegacyImportOptions& options) {
  const std::string marker = ExplicitLegacyImportMarker(source);
  return MigrateLegacySessionsWithMarkers(source, dest, marker, marker + ".jsonl", router, options);
}

}  // namespace quillmar::session::recovery
