#include "session/lease/session_writer.h"

#include <utility>

#include "base/error.h"
#include "pathidentity/canonical_path.h"
#include "session/lease/session_write_authority.h"
#include "session/session.h"

namespace quillmar::session::lease {

std::shared_ptr<SessionLease> SessionWriter::Lease() const { return lease_->shared_from_this(); }

const std::string& SessionWriter::Path() const { return lease_->Path(); }

void SessionWriter::Release() { lease_->Release(); }

base::Result<std::shared_ptr<const SessionWriteAuthority>> SessionWriter::IssueWriteAuthority(
    uint64_t generation) {
  return lease_->Issue(generation, this);
}

base::Result<void> SessionWriter::Bind(Session* session, uint64_t generation) {
  if (session == nullptr) return base::Fail(base::New("bind session writer: session is nil"));
  session->RequireWriteAuthority();
  base::Result<std::shared_ptr<const SessionWriteAuthority>> authority =
      IssueWriteAuthority(generation);
  if (!authority) {
    session->ClearWriteAuthority();
    return base::Fail(std::move(authority).error());
  }
  session->BindWriteAuthority(*std::move(authority));
  session->SyncWriterBaseline(lease_->Path());
  return {};
}

void SessionWriter::RecordBaseline(std::string_view path, int64_t revision,
                                   std::string content_digest, bool revision_known,
                                   int64_t log_tail) {
  WriterBaseline baseline{
      .Path = pathidentity::Canonical(path),
      .Revision = revision,
      .ContentDigest = std::move(content_digest),
      .RevisionKnown = revision_known,
      .LogTail = log_tail,
  };
  base::MutexLock lock(mu_);
  baseline_ = std::move(baseline);
}

std::optional<WriterBaseline> SessionWriter::Baseline(std::string_view path) const {
  const std::string canonical = pathidentity::Canonical(path);
  base::MutexLock lock(mu_);
  if (!baseline_ || baseline_->Path != canonical) return std::nullopt;
  return baseline_;
}

void SessionWriter::EnterSave() {
  base::MutexLock lock(save_mu_);
  ++save_waiters_;
  while (saving_) save_cv_.Wait(save_mu_);
  --save_waiters_;
  saving_ = true;
}

int SessionWriter::SaveWaiters() const {
  base::MutexLock lock(save_mu_);
  return save_waiters_;
}

void SessionWriter::LeaveSave() {
  {
    base::MutexLock lock(save_mu_);
    saving_ = false;
  }
  save_cv_.NotifyOne();
}

base::Result<std::shared_ptr<SessionWriter>> AcquireSessionWriter(std::string_view path,
                                                                  const base::Clock& clock) {
  base::Result<std::shared_ptr<SessionLease>> lease = TryAcquireSessionLease(path, clock);
  if (!lease) return base::Fail(std::move(lease).error());
  return (*lease)->Writer();
}

}  // namespace quillmar::session::lease
