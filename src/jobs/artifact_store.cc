// The job files on disk: the folder of each session, opening and writing a
// job's log and metadata, moving them when the session's transcript path
// becomes known or changes, and taking in the files of an earlier process.
#include "jobs/artifact_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "base/mutex.h"
#include "base/path.h"
#include "base/text.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "fileutil/file_ops.h"
#include "jobs/artifact_meta.h"
#include "jobs/owner_registry.h"
#include "store/sidecar_names.h"

namespace quillmar::jobs {
namespace {

constexpr std::string_view kUnscopedFolder = "default";

struct DirEntry {
  std::string Name;
  bool IsDir = false;
};

// The folder's entries in ascending name order; ENOENT is an OsError.
base::Result<std::vector<DirEntry>> ListDir(const std::string& dir) {
  std::vector<DirEntry> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return base::Fail(base::OsErrorFrom("open", dir, ec.value()));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return base::Fail(base::OsErrorFrom("readdir", dir, ec.value()));
    std::error_code type_ec;
    out.push_back(DirEntry{it->path().filename().string(), it->is_directory(type_ec)});
  }
  if (ec) return base::Fail(base::OsErrorFrom("readdir", dir, ec.value()));
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return out;
}

bool IsNotExist(const base::Error& err) { return base::Is(err, base::kErrNotExist); }

// The number after the first "-" of an id; 0 when there is none.
int64_t JobSeqOf(std::string_view id) {
  const size_t dash = id.find('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view digits = id.substr(dash + 1);
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return 0;
  return n;
}

std::string LogPathOf(const std::string& dir, const ArtifactMeta& meta, std::string_view id) {
  const std::string name = base::TrimSpace(meta.LogPath).empty() ? std::string(id) + ".log"
                                                                 : base::BaseName(meta.LogPath);
  return base::JoinPath({dir, name});
}

// A folder that cleans to "." never matches.
bool SameDir(std::string_view a, std::string_view b) {
  const std::string ca = base::CleanPath(a);
  const std::string cb = base::CleanPath(b);
  return ca != "." && cb != "." && ca == cb;
}

bool StatusFinished(std::string_view status) {
  return status == kStatusDone || status == kStatusFailed || status == kStatusKilled ||
         status == kStatusInterrupted;
}

}  // namespace

std::string ArtifactDir(std::string_view transcript_path) {
  return store::SessionJobsDir(transcript_path);
}

base::Result<void> RemoveArtifacts(std::string_view transcript_path) {
  const std::string dir = ArtifactDir(transcript_path);
  if (dir.empty()) return {};
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return base::Fail(base::OsErrorFrom("remove", dir, ec.value()));
  return {};
}

base::Result<std::vector<ArtifactView>> ListArtifactViews(std::string_view transcript_path) {
  const std::string dir = ArtifactDir(transcript_path);
  std::vector<ArtifactView> views;
  if (dir.empty()) return views;
  auto entries = ListDir(dir);
  if (!entries) {
    if (IsNotExist(entries.error())) return views;
    return base::Fail(entries.error());
  }
  for (const DirEntry& entry : *entries) {
    if (entry.IsDir || !entry.Name.ends_with(".json")) continue;
    auto meta = ReadMeta(base::JoinPath({dir, entry.Name}));
    if (!meta) return base::Fail(meta.error());
    const std::string id(base::TrimSpace(meta->ID));
    if (id.empty()) continue;
    struct stat st {};
    const std::string log = LogPathOf(dir, *meta, id);
    const bool log_ok = ::stat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    views.push_back(ArtifactView{id, meta->Kind, meta->Status, meta->StartedAt, meta->FinishedAt,
                                 StatusFinished(meta->Status) && meta->ArtifactComplete &&
                                     base::TrimSpace(meta->ArtifactError).empty() && log_ok});
  }
  std::sort(views.begin(), views.end(), [](const ArtifactView& a, const ArtifactView& b) {
    if (a.StartedAt != b.StartedAt) return a.StartedAt > b.StartedAt;
    return a.ID < b.ID;
  });
  return views;
}

// ---- the store ---------------------------------------------------------------------

void ArtifactStore::CreateTempRoot() {
  std::error_code ec;
  std::string pattern =
      (std::filesystem::temp_directory_path(ec) / "quillmar-jobs-XXXXXX").string();
  if (!ec && ::mkdtemp(pattern.data()) != nullptr) temp_root_ = pattern;
}

std::string ArtifactStore::TakeTempRootForRemoval() {
  if (temp_root_removed_ || temp_root_.empty()) return {};
  temp_root_removed_ = true;
  return temp_root_;
}

std::string ArtifactStore::FallbackDir(std::string_view session) const {
  if (base::TrimSpace(temp_root_).empty()) return {};
  const std::string_view name = session.empty() ? kUnscopedFolder : session;
  return base::JoinPath({temp_root_, name});
}

std::string ArtifactStore::DirFor(std::string_view session_in) const {
  const std::string session(base::TrimSpace(session_in));
  if (!session.empty()) {
    auto it = dirs_.find(session);
    if (it != dirs_.end() && !base::TrimSpace(it->second).empty()) {
      return std::string(base::TrimSpace(it->second));
    }
  }
  return FallbackDir(session);
}

std::string ArtifactStore::BoundDir(std::string_view session) const {
  if (session.empty()) return {};
  auto it = dirs_.find(std::string(session));
  if (it == dirs_.end()) return {};
  return std::string(base::TrimSpace(it->second));
}

void ArtifactStore::Forget(const std::string& session) {
  dirs_.erase(session);
  loaded_.erase(session);
}

OpenedArtifact ArtifactStore::Open(std::string_view session, std::string_view id) const {
  OpenedArtifact out;
  const std::string dir = DirFor(session);
  if (dir.empty()) {
    out.Problem = "artifact directory unavailable";
    return out;
  }
  out.LogPath = base::JoinPath({dir, std::string(id) + ".log"});
  out.MetaPath = base::JoinPath({dir, std::string(id) + ".json"});
  if (auto ok = EnsurePrivateArtifactDir(dir); !ok) {
    out.Problem = ok.error().Message();
    return out;
  }
  fileutil::FileOps& ops = fileutil::DefaultFileOps();
  base::UniqueFd fd(
      ops.Open(out.LogPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) {
    out.Problem = base::OsErrorFrom("open", out.LogPath).Message();
    return out;
  }
  if (ops.Fchmod(fd.Get(), 0600) != 0) {
    out.Problem = base::OsErrorFrom("chmod", out.LogPath).Message();
    return out;
  }
  out.File = std::move(fd);
  return out;
}

base::Result<void> ArtifactStore::WriteMeta(Job& job, std::string_view status) const {
  if (job.artifact_meta_path_.empty()) return {};
  ArtifactMeta meta;
  meta.ID = job.ID;
  meta.Kind = job.Kind;
  meta.Label = job.Label;
  meta.SessionId = job.session_id_;
  meta.OwnerId = owner_id_;
  meta.Status = std::string(status);
  meta.StartedAt = job.started_at_;
  meta.FinishedAt = job.finished_at_;
  meta.ArtifactComplete =
      status != kStatusRunning && job.artifact_complete_ && job.artifact_err_.empty();
  meta.ArtifactError = job.artifact_err_;
  if (!job.artifact_path_.empty()) meta.LogPath = base::BaseName(job.artifact_path_);
  if (job.Kind == "task") {
    meta.MutationEvidenceVersion = 1;
    meta.MutationEvidence =
        MutationEvidenceForArtifact(job.evidence_.Receipts, job.evidence_.WorkspaceRoot);
  }
  return jobs::WriteMeta(job.artifact_meta_path_, meta);
}

base::Result<void> ArtifactStore::MoveToDir(Job& job, const std::string& dir) {
  if (dir.empty() || job.artifact_path_.empty()) return {};
  if (base::CleanPath(base::DirName(job.artifact_path_)) == base::CleanPath(dir)) return {};
  if (auto ok = EnsurePrivateArtifactDir(dir); !ok) return base::Fail(ok.error());
  const std::string target = base::JoinPath({dir, base::BaseName(job.artifact_path_)});
  if (auto ok = MoveArtifactFile(job.artifact_path_, target); !ok) return base::Fail(ok.error());
  job.artifact_path_ = target;
  if (!job.artifact_meta_path_.empty()) {
    job.artifact_meta_path_ = base::JoinPath({dir, base::BaseName(job.artifact_meta_path_)});
  }
  return {};
}

// The analysis cannot follow a number of locks that only the candidates
// decide; every job touched below is one whose mutex is in locks.
base::Result<void> ArtifactStore::MigrateDir(std::vector<std::shared_ptr<Job>> candidates,
                                             const std::string& from,
                                             const std::string& to) NO_THREAD_SAFETY_ANALYSIS {
  struct MigrationJob {
    std::shared_ptr<Job> Job;
    bool WasOpen = false;
  };
  std::sort(
      candidates.begin(), candidates.end(),
      [](const std::shared_ptr<Job>& a, const std::shared_ptr<Job>& b) { return a->ID < b->ID; });
  // Job mutexes are taken in ascending id order and released in reverse.
  struct HeldLocks {
    std::vector<base::Mutex*> Held;
    ~HeldLocks() NO_THREAD_SAFETY_ANALYSIS {
      while (!Held.empty()) {
        Held.back()->Unlock();
        Held.pop_back();
      }
    }
  } locks;
  std::vector<MigrationJob> kept;
  for (const std::shared_ptr<Job>& job : candidates) {
    job->mu_.Lock();
    if (job->artifact_path_.empty() || !SameDir(base::DirName(job->artifact_path_), from)) {
      job->mu_.Unlock();
      continue;
    }
    kept.push_back(MigrationJob{job, job->artifact_file_.Valid()});
    locks.Held.push_back(&job->mu_);
  }

  // Running jobs keep writing where they are; their runner moves the log.
  std::set<std::string> leave;
  for (const MigrationJob& m : kept) {
    if (!m.WasOpen) continue;
    leave.insert(base::BaseName(m.Job->artifact_path_));
    if (!m.Job->artifact_meta_path_.empty()) {
      leave.insert(base::BaseName(m.Job->artifact_meta_path_));
    }
  }

  base::Error err;
  auto entries = ListDir(from);
  if (!entries) {
    if (!IsNotExist(entries.error())) err = entries.error();
  } else if (auto ok = EnsurePrivateArtifactDir(to); !ok) {
    err = ok.error();
  } else {
    for (const DirEntry& entry : *entries) {
      if (entry.IsDir || leave.contains(entry.Name)) continue;
      auto moved =
          MoveArtifactFile(base::JoinPath({from, entry.Name}), base::JoinPath({to, entry.Name}));
      if (!moved) {
        err = moved.error();
        break;
      }
    }
    ::rmdir(from.c_str());  // only succeeds when empty
  }
  if (!err) {
    for (const MigrationJob& m : kept) {
      if (m.WasOpen) continue;
      m.Job->artifact_path_ = base::JoinPath({to, base::BaseName(m.Job->artifact_path_)});
      if (!m.Job->artifact_meta_path_.empty()) {
        m.Job->artifact_meta_path_ =
            base::JoinPath({to, base::BaseName(m.Job->artifact_meta_path_)});
      }
    }
  }
  if (err) return base::Fail(std::move(err));
  return {};
}

LoadedJobs ArtifactStore::LoadSessionJobs(
    const std::string& session, const std::string& transcript_path, const std::string& dir,
    const std::function<bool(std::string_view)>& ownership_probe,
    const std::function<int64_t()>& now_ms) {
  LoadedJobs out;
  auto entries = ListDir(dir);
  if (!entries) return out;
  out.Listed = true;
  for (const DirEntry& entry : *entries) {
    if (entry.IsDir || base::ExtName(entry.Name) != ".json") continue;
    const std::string meta_path = base::JoinPath({dir, entry.Name});
    auto meta = ReadMeta(meta_path);
    if (!meta) continue;
    const std::string id(base::TrimSpace(meta->ID));
    if (id.empty()) continue;
    out.MaxSeq = std::max(out.MaxSeq, JobSeqOf(id));

    if (meta->Status == kStatusRunning) {
      const bool held_elsewhere = ManagerOwnerIsLive(meta->OwnerId);
      if (held_elsewhere || !ownership_probe || !ownership_probe(transcript_path)) {
        out.Incomplete = true;
        continue;
      }
      meta->Status = std::string(kStatusInterrupted);
      if (meta->FinishedAt == 0) meta->FinishedAt = now_ms();
      meta->ArtifactComplete = false;
      if (auto ok = jobs::WriteMeta(meta_path, *meta); !ok) {
        out.Problems.push_back(fmt::format("repair job {} metadata: {}", id, ok.error().Message()));
        out.Incomplete = true;
        continue;
      }
    }
    auto job = std::make_shared<Job>(id, meta->Kind, meta->Label, session);
    base::MutexLock lock(job->mu_);  // not shared yet; taken for the analysis
    job->status_ = meta->Status;
    job->started_at_ = meta->StartedAt;
    job->finished_at_ = meta->FinishedAt;
    job->activity_at_ = meta->FinishedAt;
    job->run_returned_ = true;
    job->done_.Close();
    job->artifact_path_ = LogPathOf(dir, *meta, id);
    job->artifact_meta_path_ = base::JoinPath({dir, id + ".json"});
    job->artifact_complete_ = meta->ArtifactComplete;
    job->artifact_err_ = meta->ArtifactError;
    job->evidence_ = MutationEvidenceFromArtifact(*meta);
    out.Jobs.push_back(job);
  }
  return out;
}

}  // namespace quillmar::jobs
