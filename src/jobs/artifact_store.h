// The job manager's files on disk: the folder each session's jobs write to
// (beside the session's transcript once its path is known, a private
// temporary folder before), each job's log and metadata, moving them when the
// transcript path becomes known or changes, and taking in the files an
// earlier process left. Also the listing and removal of a session's job
// files for callers without a manager.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "jobs/job.h"
#include "jobs/records.h"

namespace quillmar::jobs {

// The session's artifact folder: the transcript path with ".jsonl" replaced
// by ".jobs"; empty for a blank path.
std::string ArtifactDir(std::string_view transcript_path);
// Removes the session's artifact folder with everything in it.
[[nodiscard]] base::Result<void> RemoveArtifacts(std::string_view transcript_path);
// The session's jobs as recorded on disk, the latest started first.
[[nodiscard]] base::Result<std::vector<ArtifactView>> ListArtifactViews(
    std::string_view transcript_path);

// A new job's log, opened for writing, or why there is none.
struct OpenedArtifact {
  std::string LogPath;
  std::string MetaPath;
  base::UniqueFd File;
  std::string Problem;
};

// The finished jobs a session's folder records, as LoadSessionJobs read them.
struct LoadedJobs {
  bool Listed = false;  // the folder could be read
  std::vector<std::shared_ptr<Job>> Jobs;
  int64_t MaxSeq = 0;  // the highest job number among the records
  // A running record was left alone or could not be repaired; the folder
  // is read again on the next binding.
  bool Incomplete = false;
  std::vector<std::string> Problems;
};

// The owner id is fixed at construction. The folder bindings, the loaded
// marks and the temporary folder are not synchronised: the Manager's mutex
// guards them. Operations on a job need the job's mutex (MigrateDir takes
// them itself) and never the manager's.
class ArtifactStore {
 public:
  // owner_id goes into every metadata file this store writes.
  explicit ArtifactStore(std::string owner_id) : owner_id_(std::move(owner_id)) {}

  // Makes the private temporary folder; without one, jobs of sessions with
  // no bound folder keep their output in memory only.
  void CreateTempRoot();
  // The temporary folder's path, once: empty when there is none or it was
  // already taken for removal.
  std::string TakeTempRootForRemoval();

  // Where the session's new jobs write: its bound folder, else a folder
  // below the temporary one.
  std::string DirFor(std::string_view session) const;
  // The session's folder below the temporary one ("default" for unscoped
  // jobs); empty without a temporary folder.
  std::string FallbackDir(std::string_view session) const;
  // The folder bound to the session; empty when none.
  std::string BoundDir(std::string_view session) const;
  bool IsBound(const std::string& session) const { return dirs_.contains(session); }
  void Bind(const std::string& session, std::string dir) { dirs_[session] = std::move(dir); }
  bool IsLoaded(const std::string& session) const { return loaded_.contains(session); }
  void MarkLoaded(const std::string& session) { loaded_.insert(session); }
  // Drops the session's binding and loaded mark.
  void Forget(const std::string& session);

  // Creates the log of a new job of the session (mode 0600, in a private
  // folder).
  OpenedArtifact Open(std::string_view session, std::string_view id) const;

  // Writes the job's metadata with the status; nothing without a metadata
  // path.
  [[nodiscard]] base::Result<void> WriteMeta(Job& job, std::string_view status) const
      REQUIRES(job.mu_);
  // Moves the job's log and metadata into dir; nothing when they are there.
  [[nodiscard]] static base::Result<void> MoveToDir(Job& job, const std::string& dir)
      REQUIRES(job.mu_);
  // Moves the files of a folder to another, leaving the files of jobs still
  // writing (their runner moves them), and points the other jobs found in
  // from at their new paths. Takes the job mutexes in ascending id order.
  [[nodiscard]] static base::Result<void> MigrateDir(std::vector<std::shared_ptr<Job>> jobs,
                                                     const std::string& from,
                                                     const std::string& to);
  // Reads the session's folder: finished jobs as records, running ones
  // marked interrupted when this runtime holds the session (probe) and no
  // live manager of this process owns them.
  static LoadedJobs LoadSessionJobs(const std::string& session, const std::string& transcript_path,
                                    const std::string& dir,
                                    const std::function<bool(std::string_view)>& ownership_probe,
                                    const std::function<int64_t()>& now_ms);

 private:
  const std::string owner_id_;
  std::string temp_root_;  // empty when it could not be made
  bool temp_root_removed_ = false;
  std::map<std::string, std::string> dirs_;  // session -> folder
  std::set<std::string> loaded_;             // sessions whose folder was taken in
};

}  // namespace quillmar::jobs
