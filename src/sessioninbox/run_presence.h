// Which runs of the program still have an inbox open. A store holds a
// shared lock on "runs/<run id>.lock" in the inbox folder for as long as it
// is open there; the kernel drops that lock when the process ends, however
// it ends, so a lock that can be taken means its run is gone. This is how a
// load tells an item left in flight by a dead process from one that a live
// process on the same inbox is still working on: by the lock the owner
// holds, not by a process id that the system may have handed to another
// program since.
#pragma once

#include <string>

#include "base/result.h"
#include "filelock/file_lock.h"
#include "fileutil/file_ops.h"

namespace quillmar::sessioninbox {

// The run's presence in one inbox folder, dropped by Release or the
// destructor. Presence files are taken, checked and removed only under the
// inbox's transaction lock, so a checker never removes a file that a store
// is about to lock; a file is removed only by a checker that found it free.
class RunPresence {
 public:
  RunPresence() = default;
  ~RunPresence() { Release(); }
  RunPresence(RunPresence&&) noexcept = default;
  RunPresence& operator=(RunPresence&& other) noexcept;
  RunPresence(const RunPresence&) = delete;
  RunPresence& operator=(const RunPresence&) = delete;

  // Announces run_id in inbox_dir (whose "runs" folder is made when
  // missing). Call with the transaction lock held.
  [[nodiscard]] static base::Result<RunPresence> Hold(fileutil::FileOps& ops,
                                                      const std::string& inbox_dir,
                                                      const std::string& run_id);
  void Release();
  bool Held() const { return !path_.empty(); }

 private:
  std::string path_;
  filelock::Lock lock_;
};

// True when run_id, another run than this process's, has the inbox at
// inbox_dir open now. A run id that cannot name a lock file, or whose
// presence can be taken, is gone; a presence file found gone is removed.
// When the answer cannot be had (the file cannot be opened or locked for
// another reason) the run counts as live, so nothing it may hold is taken.
// Call with the transaction lock held.
bool RunIsLive(const std::string& inbox_dir, const std::string& run_id);

// Removes the presence files of runs that are gone, except own_run_id's.
// Best effort; call with the transaction lock held.
void SweepGoneRuns(const std::string& inbox_dir, const std::string& own_run_id);

}  // namespace quillmar::sessioninbox
