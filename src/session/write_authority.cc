// The session's side of write authority: binding one and the gate at the
// start of every save.
#include "session/write_authority.h"

#include <utility>

#include "base/shared_mutex.h"
#include "session/session.h"

namespace quillmar::session {

const base::Error kErrSessionWriteAuthorityMissing = base::New("session write authority missing");
const base::Error kErrSessionWriteAuthorityStale = base::New("session write authority stale");

// ---- a running save -------------------------------------------------------------

ActiveSave::ActiveSave(ActiveSave&& other) noexcept : finish_(std::exchange(other.finish_, {})) {}

ActiveSave& ActiveSave::operator=(ActiveSave&& other) noexcept {
  if (this != &other) {
    Finish();
    finish_ = std::exchange(other.finish_, {});
  }
  return *this;
}

void ActiveSave::Finish() {
  std::function<void()> finish = std::exchange(finish_, {});
  if (finish) finish();
}

// ---- the session's side -----------------------------------------------------------

void Session::BindWriteAuthority(std::shared_ptr<const SessionWriteAuthority> authority) {
  base::WriterMutexLock lock(mu_);
  if (authority) auth_required_ = true;
  write_auth_ = std::move(authority);
}

void Session::RequireWriteAuthority() {
  base::WriterMutexLock lock(mu_);
  auth_required_ = true;
}

bool Session::WriteAuthorityRequired() const {
  base::ReaderMutexLock lock(mu_);
  return auth_required_;
}

std::shared_ptr<const SessionWriteAuthority> Session::WriteAuthority() const {
  base::ReaderMutexLock lock(mu_);
  return write_auth_;
}

void Session::ClearWriteAuthority() {
  base::WriterMutexLock lock(mu_);
  write_auth_.reset();
}

base::Result<ActiveSave> Session::RequireWriteAuthorityForSave(std::string_view path) const {
  std::shared_ptr<const SessionWriteAuthority> authority;
  bool required = false;
  {
    base::ReaderMutexLock lock(mu_);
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
    base::ReaderMutexLock lock(mu_);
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
  if (std::shared_ptr<const SessionWriteAuthority> authority = WriteAuthority()) {
    authority->RecordBaseline(path, state->Revision, state->Digest, /*revision_known=*/true);
  }
}

}  // namespace quillmar::session
