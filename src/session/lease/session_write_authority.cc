#include "session/lease/session_write_authority.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/crypto.h"
#include "pathidentity/canonical_path.h"
#include "session/eventlog/event_log.h"
#include "session/session.h"
#include "session/lease/session_lease.h"
#include "session/lease/session_writer.h"

namespace quillmar::session::lease {

const base::Error kErrSessionWriteAuthorityMissing = base::New("session write authority missing");
const base::Error kErrSessionWriteAuthorityStale = base::New("session write authority stale");

// ---- a running save -------------------------------------------------------------

ActiveSave::ActiveSave(ActiveSave&& other) noexcept
    : lease_(std::move(other.lease_)), writer_(std::exchange(other.writer_, nullptr)) {}

ActiveSave& ActiveSave::operator=(ActiveSave&& other) noexcept {
  if (this != &other) {
    Finish();
    lease_ = std::move(other.lease_);
    writer_ = std::exchange(other.writer_, nullptr);
  }
  return *this;
}

void ActiveSave::Finish() {
  // The lease owns the writer: it is let go of only after the writer.
  std::shared_ptr<SessionLease> lease = std::move(lease_);
  SessionWriter* writer = std::exchange(writer_, nullptr);
  if (lease) {
    std::lock_guard lock(lease->mu_);
    if (lease->active_saves_ > 0) --lease->active_saves_;
    if (lease->active_saves_ == 0) lease->saves_done_.notify_all();
  }
  if (writer != nullptr) writer->LeaveSave();
}

// ---- the authority --------------------------------------------------------------

bool SessionWriteAuthority::Valid() const {
  if (!lease_ || generation_ == 0) return false;
  std::lock_guard lock(lease_->mu_);
  return lease_->Path() == path_ && lease_->OwnerId() == owner_id_ &&
         lease_->CurrentLocked(generation_);
}

bool SessionWriteAuthority::Covers(std::string_view path) const {
  return Valid() && pathidentity::Canonical(path) == path_;
}

base::Result<ActiveSave> SessionWriteAuthority::BeginSave(std::string_view path) const {
  if (!lease_ || generation_ == 0) return base::Fail(kErrSessionWriteAuthorityMissing);
  const std::string canonical = pathidentity::Canonical(path);
  if (writer_ != nullptr) writer_->EnterSave();
  {
    std::lock_guard lock(lease_->mu_);
    if (lease_->Path() == path_ && lease_->OwnerId() == owner_id_ &&
        lease_->CurrentLocked(generation_) && canonical == path_) {
      ++lease_->active_saves_;
      return ActiveSave(lease_, writer_);
    }
  }
  if (writer_ != nullptr) writer_->LeaveSave();
  return base::Fail(kErrSessionWriteAuthorityStale);
}

// ---- the session's side -----------------------------------------------------------

void Session::BindWriteAuthority(std::shared_ptr<const SessionWriteAuthority> authority) {
  std::unique_lock lock(mu_);
  if (authority) auth_required_ = true;
  write_auth_ = std::move(authority);
}

void Session::RequireWriteAuthority() {
  std::unique_lock lock(mu_);
  auth_required_ = true;
}

bool Session::WriteAuthorityRequired() const {
  std::shared_lock lock(mu_);
  return auth_required_;
}

std::shared_ptr<const SessionWriteAuthority> Session::WriteAuthority() const {
  std::shared_lock lock(mu_);
  return write_auth_;
}

void Session::ClearWriteAuthority() {
  std::unique_lock lock(mu_);
  write_auth_.reset();
}

base::Result<ActiveSave> Session::RequireWriteAuthorityForSave(std::string_view path) const {
  std::shared_ptr<const SessionWriteAuthority> authority;
  bool required = false;
  {
    std::shared_lock lock(mu_);
    authority = write_auth_;
    required = auth_required_;
  }
  if (!required) return ActiveSave();
  if (!authority) return base::Fail(kErrSessionWriteAuthorityMissing);
  return authority->BeginSave(path);
}

bool Session::HasValidWriteAuthority(std::string_view path) const {
  std::shared_ptr<const SessionWriteAuthority> authority = WriteAuthority();
  return authority && authority->Covers(path);
}

base::Result<void> Session::AuthorityErrorForPath(std::string_view path) const {
  std::shared_ptr<const SessionWriteAuthority> authority;
  {
    std::shared_lock lock(mu_);
    if (!auth_required_) return {};
    authority = write_auth_;
  }
  if (authority && authority->Covers(path)) return {};
  if (authority && !authority->Path().empty() && authority->Generation() != 0) {
    return base::Fail(kErrSessionWriteAuthorityStale);
  }
  return base::Fail(kErrSessionWriteAuthorityMissing);
}

void Session::SyncWriterBaseline(std::string_view path) const {
  std::optional<PersistedState> state = PersistedStateFor(path);
  if (!state || !state->RevisionKnown) return;
  RecordWriterBaseline(WriteAuthority().get(), path, state->Revision, state->Digest,
                       /*revision_known=*/true);
}

void RecordWriterBaseline(const SessionWriteAuthority* authority, std::string_view path,
                          int64_t revision, const base::Sha256Digest& digest, bool revision_known) {
  SessionWriter* writer = authority != nullptr ? authority->Writer() : nullptr;
  if (writer == nullptr) return;
  writer->RecordBaseline(path, revision, base::HexEncode(digest), revision_known,
                         SessionEventLogSize(path));
}

}  // namespace quillmar::session::lease
