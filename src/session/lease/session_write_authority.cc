#include "session/lease/session_write_authority.h"

#include <utility>

#include "base/crypto.h"
#include "base/mutex.h"
#include "pathidentity/canonical_path.h"
#include "session/lease/event_log_names.h"
#include "session/lease/session_lease.h"
#include "session/lease/session_writer.h"

namespace quillmar::session::lease {

// ---- a running save -------------------------------------------------------------

void LeaseWriteAuthority::EndSave(const std::shared_ptr<SessionLease>& lease,
                                  SessionWriter* writer) {
  {
    base::MutexLock lock(lease->mu_);
    if (lease->active_saves_ > 0) --lease->active_saves_;
    if (lease->active_saves_ == 0) lease->saves_done_.NotifyAll();
  }
  if (writer != nullptr) writer->LeaveSave();
}

// ---- the authority --------------------------------------------------------------

bool LeaseWriteAuthority::Valid() const {
  if (!lease_ || generation_ == 0) return false;
  base::MutexLock lock(lease_->mu_);
  return lease_->Path() == path_ && lease_->OwnerId() == owner_id_ &&
         lease_->CurrentLocked(generation_);
}

bool LeaseWriteAuthority::Covers(std::string_view path) const {
  return Valid() && pathidentity::Canonical(path) == path_;
}

base::Result<ActiveSave> LeaseWriteAuthority::BeginSave(std::string_view path) const {
  if (!lease_ || generation_ == 0) return base::Fail(kErrSessionWriteAuthorityMissing);
  const std::string canonical = pathidentity::Canonical(path);
  if (writer_ != nullptr) writer_->EnterSave();
  {
    base::MutexLock lock(lease_->mu_);
    if (lease_->Path() == path_ && lease_->OwnerId() == owner_id_ &&
        lease_->CurrentLocked(generation_) && canonical == path_) {
      ++lease_->active_saves_;
      // The lease owns the writer: it is let go of only after the writer.
      return ActiveSave([lease = lease_, writer = writer_] { EndSave(lease, writer); });
    }
  }
  if (writer_ != nullptr) writer_->LeaveSave();
  return base::Fail(kErrSessionWriteAuthorityStale);
}

std::string LeaseWriteAuthority::WriterId() const {
  return writer_ != nullptr ? writer_->WriterId() : std::string();
}

void LeaseWriteAuthority::RecordBaseline(std::string_view path, int64_t revision,
                                         const base::Sha256Digest& digest,
                                         bool revision_known) const {
  if (writer_ == nullptr) return;
  writer_->RecordBaseline(path, revision, base::HexEncode(digest), revision_known,
                          SessionEventLogSize(path));
}

}  // namespace quillmar::session::lease
