// The session writer: a held session lease seen as a writer. It carries the
// owner record read once from the lease lock file, lets one save at a time
// run through the authorities issued on it (even saves of different Session
// objects bound to it), and remembers what its last save left on disk (the
// writer baseline), so that the next save can trust the files without
// reading the transcript back when nothing else has touched them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "session/lease/session_lease.h"
#include "session/write_authority.h"

namespace quillmar::session {
class Session;
}  // namespace quillmar::session

namespace quillmar::session::lease {

class LeaseWriteAuthority;

// What a writer's last save left: for which file, at which revision and
// content digest, and the size of the event log after it.
struct WriterBaseline {
  std::string Path;  // canonical
  int64_t Revision = 0;
  std::string ContentDigest;  // 64 lower-case hex digits
  bool RevisionKnown = false;
  int64_t LogTail = 0;
};

// Made by SessionLease::Writer(); lives exactly as long as its lease.
class SessionWriter {
 public:
  SessionWriter(const SessionWriter&) = delete;
  SessionWriter& operator=(const SessionWriter&) = delete;

  std::shared_ptr<SessionLease> Lease() const;
  // A copy of the owner record read when the writer was made (empty when it
  // could not be read).
  SessionLeaseInfo Info() const { return info_; }
  const std::string& WriterId() const { return info_.WriterId; }
  int64_t Pid() const { return info_.Pid; }
  const std::string& Hostname() const { return info_.Hostname; }
  const std::string& Path() const;

  // Releases the lease.
  void Release();
  // An authority on the lease that saves through this writer.
  [[nodiscard]] base::Result<std::shared_ptr<const SessionWriteAuthority>> IssueWriteAuthority(
      uint64_t generation);
  // Makes session require authority, binds a new authority of this
  // generation to it and takes the session's persisted state of the lease's
  // path as the writer baseline. When issuing fails the session is left
  // requiring an authority it does not have.
  [[nodiscard]] base::Result<void> Bind(Session* session, uint64_t generation);

  // Replaces the baseline (one per writer).
  void RecordBaseline(std::string_view path, int64_t revision, std::string content_digest,
                      bool revision_known, int64_t log_tail);
  // The baseline when it is for path (any written form).
  std::optional<WriterBaseline> Baseline(std::string_view path) const;

  // How many saves wait for the running one to end.
  int SaveWaiters() const;

 private:
  friend class SessionLease;
  friend class LeaseWriteAuthority;
  SessionWriter(SessionLease* lease, SessionLeaseInfo info)
      : lease_(lease), info_(std::move(info)) {}

  // One save at a time; may be ended on another thread than it began.
  void EnterSave() EXCLUDES(save_mu_);
  void LeaveSave() EXCLUDES(save_mu_);

  SessionLease* const lease_;  // owns this writer
  const SessionLeaseInfo info_;

  mutable base::Mutex save_mu_;
  base::CondVar save_cv_;
  bool saving_ GUARDED_BY(save_mu_) = false;
  int save_waiters_ GUARDED_BY(save_mu_) = 0;

  mutable base::Mutex mu_;
  std::optional<WriterBaseline> baseline_ GUARDED_BY(mu_);
};

// Takes the session's lease (TryAcquireSessionLease, failures unchanged) and
// returns its writer: for one job that writes a session it does not keep.
[[nodiscard]] base::Result<std::shared_ptr<SessionWriter>> AcquireSessionWriter(
    std::string_view path, const base::Clock& clock = base::SystemClock());

}  // namespace quillmar::session::lease
