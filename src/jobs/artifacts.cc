// The job files on disk: the folder of each session, opening and writing a
// job's log and metadata, moving them when the session's transcript path
// becomes known or changes, and taking in the files of an earlier process.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "base/path.h"
#include "base/text.h"
#include "jobs/artifact_meta.h"
#include "jobs/manager.h"
#include "jobs/owner_registry.h"
#include "store/sidecar_names.h"

namespace quillmar::jobs {
namespace {

constexpr std::string_view kUnscopedFolder = "default";

struct DirEntry {
  std::string name;
  bool is_dir = false;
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
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

bool IsNotExist(const base::Error& err) { return base::Is(err, base::ErrNotExist); }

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
  const std::string name = base::TrimSpace(meta.LogPath).empty()
                               ? std::string(id) + ".log"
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

base::Error ValidateTrustedSessionPath(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 32 || c == 127) {
      return base::Errorf("jobs: sessionPath contains control character 0x{:02x} at index {}", c,
                          i);
    }
  }
  return {};
}

}  // namespace

// ---- free functions ------------------------------------------------------------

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
    if (entry.is_dir || !entry.name.ends_with(".json")) continue;
    auto meta = ReadMeta(base::JoinPath({dir, entry.name}));
    if (!meta) return base::Fail(meta.error());
    const std::string id(base::TrimSpace(meta->ID));
    if (id.empty()) continue;
    struct stat st {};
    const std::string log = LogPathOf(dir, *meta, id);
    const bool log_ok = ::stat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    views.push_back(ArtifactView{
        id, meta->Kind, meta->Status, meta->StartedAt, meta->FinishedAt,
        StatusFinished(meta->Status) && meta->ArtifactComplete &&
            base::TrimSpace(meta->ArtifactError).empty() && log_ok});
  }
  std::sort(views.begin(), views.end(), [](const ArtifactView& a, const ArtifactView& b) {
    if (a.StartedAt != b.StartedAt) return a.StartedAt > b.StartedAt;
    return a.ID < b.ID;
  });
  return views;
}

// ---- reading a log ----------------------------------------------------------------

std::string Job::ReadArtifactSinceOffsetLocked() {
  auto note = [this](const base::Error& err) {
    if (artifact_err_.empty()) artifact_err_ = err.Message();
    return std::string();
  };
  fileutil::UniqueFd fd(::open(artifact_path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return note(base::OsErrorFrom("open", artifact_path_));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return note(base::OsErrorFrom("stat", artifact_path_));
  if (st.st_size < read_offset_) {
    read_offset_ = st.st_size;
    return {};
  }
  std::string out;
  out.resize(static_cast<size_t>(st.st_size - read_offset_));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done,
                              read_offset_ + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return note(base::OsErrorFrom("read", artifact_path_));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  read_offset_ += static_cast<int64_t>(done);
  return out;
}

std::string Job::ReadArtifactAllLocked() {
  fileutil::UniqueFd fd(::open(artifact_path_.c_str(), O_RDONLY | O_CLOEXEC));
  base::Error err;
  std::string out;
  if (!fd.valid()) {
    err = base::OsErrorFrom("open", artifact_path_);
  } else {
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = base::OsErrorFrom("read", artifact_path_);
        out.clear();
        break;
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  if (err && artifact_err_.empty()) artifact_err_ = err.Message();
  return out;
}

// ---- the manager's artifact operations ------------------------------------------

std::string Manager::FallbackDir(std::string_view session) const {
  if (base::TrimSpace(temp_root_).empty()) return {};
  const std::string_view name = session.empty() ? kUnscopedFolder : session;
  return base::JoinPath({temp_root_, name});
}

std::string Manager::ArtifactDirLocked(std::string_view session_in) const {
  const std::string session(base::TrimSpace(session_in));
  if (!session.empty()) {
    auto it = artifact_dirs_.find(session);
    if (it != artifact_dirs_.end() && !base::TrimSpace(it->second).empty()) {
      return std::string(base::TrimSpace(it->second));
    }
  }
  return FallbackDir(session);
}

Manager::OpenedArtifact Manager::OpenArtifactLocked(std::string_view session, std::string_view id) {
  OpenedArtifact out;
  const std::string dir = ArtifactDirLocked(session);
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
  fileutil::UniqueFd fd(
      ::open(out.LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    out.Problem = base::OsErrorFrom("open", out.LogPath).Message();
    return out;
  }
  if (::fchmod(fd.get(), 0600) != 0) {
    out.Problem = base::OsErrorFrom("chmod", out.LogPath).Message();
    return out;
  }
  out.File = std::move(fd);
  return out;
}

base::Error Manager::WriteJobMetaLocked(Job& job, std::string_view status) {
  if (job.artifact_meta_path_.empty()) return {};
  ArtifactMeta meta;
  meta.ID = job.ID;
  meta.Kind = job.Kind;
  meta.Label = job.Label;
  meta.SessionID = job.session_id_;
  meta.OwnerID = owner_id_;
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
  auto ok = WriteMeta(job.artifact_meta_path_, meta);
  return ok ? base::Error() : ok.error();
}

std::string Manager::ArtifactTargetDirForJob(const Job& job) {
  std::lock_guard lock(mu_);
  const std::string session = job.SessionID();
  if (session.empty()) return {};
  auto it = artifact_dirs_.find(session);
  if (it == artifact_dirs_.end()) return {};
  return std::string(base::TrimSpace(it->second));
}

base::Error Manager::MoveArtifactToDirLocked(Job& job, const std::string& dir) {
  if (dir.empty() || job.artifact_path_.empty()) return {};
  if (base::CleanPath(base::DirName(job.artifact_path_)) == base::CleanPath(dir)) return {};
  if (auto ok = EnsurePrivateArtifactDir(dir); !ok) return ok.error();
  const std::string target = base::JoinPath({dir, base::BaseName(job.artifact_path_)});
  if (auto ok = MoveArtifactFile(job.artifact_path_, target); !ok) return ok.error();
  job.artifact_path_ = target;
  if (!job.artifact_meta_path_.empty()) {
    job.artifact_meta_path_ = base::JoinPath({dir, base::BaseName(job.artifact_meta_path_)});
  }
  return {};
}

bool Manager::HasUnscopedJobsLocked() const {
  for (const auto& [key, job] : jobs_) {
    if (key.front() == '\0') return true;
  }
  return false;
}

void Manager::SetActiveSessionPath(std::string_view session_in, std::string_view path_in) {
  const std::string session(base::TrimSpace(session_in));
  const std::string path(base::TrimSpace(path_in));
  if (session.empty() || path.empty()) {
    SetActiveSession(session);
    return;
  }
  if (base::Error err = ValidateTrustedSessionPath(path)) {
    {
      std::lock_guard lock(mu_);
      active_ = session;
      artifact_dirs_.erase(session);
      loaded_.erase(session);
    }
    Emit("Ignoring SetActiveSessionPath with invalid session path",
         fmt::format("session {}: {}", base::Quote(session), err.Message()), "", true);
    return;
  }

  std::string current;
  const std::string target = ArtifactDir(path);
  bool adopting = false;
  bool was_loaded = false;
  {
    std::lock_guard lock(mu_);
    active_ = session;
    current = ArtifactDirLocked(session);
    if (!artifact_dirs_.contains(session) && HasUnscopedJobsLocked()) {
      current = FallbackDir("");
      adopting = true;
    }
    artifact_dirs_[session] = target;
    was_loaded = loaded_.contains(session);
  }

  if (!current.empty() && !target.empty() && base::CleanPath(current) != base::CleanPath(target)) {
    base::Error err = MigrateArtifactDirForSession(adopting ? "" : session, current, target);
    if (adopting) {
      std::lock_guard lock(mu_);
      AdoptUnscopedJobsLocked(session);
    }
    if (err) RecordArtifactMigrationError(session, err);
  }
  if (!was_loaded) LoadSessionArtifacts(session, path, target);
}

base::Error Manager::MigrateArtifactDirForSession(std::string_view session_in,
                                                  const std::string& from, const std::string& to) {
  const std::string session(base::TrimSpace(session_in));
  std::vector<std::shared_ptr<Job>> candidates;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, job] : jobs_) {
      if (key.substr(0, key.find('\0')) == session) candidates.push_back(job);
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const std::shared_ptr<Job>& a, const std::shared_ptr<Job>& b) {
              return a->ID < b->ID;
            });
  // Job mutexes are taken in ascending id order and released in reverse.
  std::vector<MigrationJob> kept;
  std::vector<std::unique_lock<std::mutex>> locks;
  for (const std::shared_ptr<Job>& job : candidates) {
    std::unique_lock lock(job->mu_);
    if (job->artifact_path_.empty() || !SameDir(base::DirName(job->artifact_path_), from)) {
      continue;
    }
    kept.push_back(MigrationJob{job, job->artifact_file_.valid()});
    locks.push_back(std::move(lock));
  }

  // Running jobs keep writing where they are; their runner moves the log.
  std::set<std::string> leave;
  for (const MigrationJob& m : kept) {
    if (!m.was_open) continue;
    leave.insert(base::BaseName(m.job->artifact_path_));
    if (!m.job->artifact_meta_path_.empty()) leave.insert(base::BaseName(m.job->artifact_meta_path_));
  }

  base::Error err;
  auto entries = ListDir(from);
  if (!entries) {
    if (!IsNotExist(entries.error())) err = entries.error();
  } else if (auto ok = EnsurePrivateArtifactDir(to); !ok) {
    err = ok.error();
  } else {
    for (const DirEntry& entry : *entries) {
      if (entry.is_dir || leave.contains(entry.name)) continue;
      auto moved = MoveArtifactFile(base::JoinPath({from, entry.name}),
                                    base::JoinPath({to, entry.name}));
      if (!moved) {
        err = moved.error();
        break;
      }
    }
    ::rmdir(from.c_str());  // only succeeds when empty
  }
  if (!err) {
    for (const MigrationJob& m : kept) {
      if (m.was_open) continue;
      m.job->artifact_path_ = base::JoinPath({to, base::BaseName(m.job->artifact_path_)});
      if (!m.job->artifact_meta_path_.empty()) {
        m.job->artifact_meta_path_ = base::JoinPath({to, base::BaseName(m.job->artifact_meta_path_)});
      }
    }
  }
  while (!locks.empty()) locks.pop_back();
  return err;
}

void Manager::AdoptUnscopedJobsLocked(const std::string& session) {
  if (session.empty()) return;
  for (Note& note : completed_) {
    if (note.Session.empty()) note.Session = session;
  }
  for (std::string& key : order_) {
    if (key.front() != '\0') continue;
    auto it = jobs_.find(key);
    if (it == jobs_.end()) continue;
    std::shared_ptr<Job> job = it->second;
    const std::string new_key = JobKey(session, job->ID);
    std::lock_guard job_lock(job->mu_);
    if (jobs_.contains(new_key)) {
      job->NoteArtifactErrLocked("migration: job id collision while adopting temporary session");
      continue;
    }
    jobs_.erase(it);
    jobs_[new_key] = job;
    job->session_id_ = session;
    key = new_key;
  }
}

void Manager::RecordArtifactMigrationError(const std::string& session, const base::Error& err) {
  bool emit = false;
  {
    std::lock_guard lock(mu_);
    for (const std::shared_ptr<Job>& job : JobsOfSessionLocked(session)) {
      std::lock_guard job_lock(job->mu_);
      if (job->artifact_err_.empty()) job->NoteArtifactErrLocked("migration: " + err.Message());
    }
    emit = active_.empty() || active_ == session;
  }
  if (emit) {
    Emit("Job artifact migration failed.", "job artifact migration failed: " + err.Message(), "",
         true);
  }
}

void Manager::LoadSessionArtifacts(const std::string& session, const std::string& transcript_path,
                                   const std::string& dir) {
  auto entries = ListDir(dir);
  if (!entries) {
    std::lock_guard lock(mu_);
    loaded_.insert(session);
    return;
  }
  std::vector<std::string> problems;
  bool incomplete = false;
  int64_t max_seq = 0;
  std::vector<std::shared_ptr<Job>> made;
  for (const DirEntry& entry : *entries) {
    if (entry.is_dir || base::ExtName(entry.name) != ".json") continue;
    const std::string meta_path = base::JoinPath({dir, entry.name});
    auto meta = ReadMeta(meta_path);
    if (!meta) continue;
    const std::string id(base::TrimSpace(meta->ID));
    if (id.empty()) continue;
    max_seq = std::max(max_seq, JobSeqOf(id));

    if (meta->Status == kStatusRunning) {
      const bool held_elsewhere = ManagerOwnerIsLive(meta->OwnerID);
      if (held_elsewhere || !session_ownership_probe_ ||
          !session_ownership_probe_(transcript_path)) {
        incomplete = true;
        continue;
      }
      meta->Status = std::string(kStatusInterrupted);
      if (meta->FinishedAt == 0) meta->FinishedAt = NowMs();
      meta->ArtifactComplete = false;
      if (auto ok = WriteMeta(meta_path, *meta); !ok) {
        problems.push_back(fmt::format("repair job {} metadata: {}", id, ok.error().Message()));
        incomplete = true;
        continue;
      }
    }
    auto job = std::make_shared<Job>(id, meta->Kind, meta->Label, session);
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
    made.push_back(std::move(job));
  }
  if (!problems.empty()) {
    std::string detail;
    for (size_t i = 0; i < problems.size(); ++i) {
      if (i > 0) detail += "; ";
      detail += problems[i];
    }
    Emit("Background job recovery did not complete.", detail, "", true);
  }
  std::lock_guard lock(mu_);
  for (std::shared_ptr<Job>& job : made) {
    const std::string key = JobKey(session, job->ID);
    if (jobs_.contains(key)) continue;
    jobs_[key] = std::move(job);
    order_.push_back(key);
  }
  if (seq_ < max_seq) seq_ = max_seq;
  if (!incomplete) loaded_.insert(session);
}

}  // namespace quillmar::jobs
