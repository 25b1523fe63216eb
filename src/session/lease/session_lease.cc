#include "session/lease/session_lease.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/path.h"
#include "base/text.h"
#include "fileutil/encoding/transcode.h"
#include "fileutil/file_ops.h"
#include "pathidentity/canonical_path.h"
#include "session/lease/session_write_authority.h"
#include "session/lease/session_writer.h"
#include "session/lease/writer_id.h"

namespace quillmar::session::lease {

const base::Error kErrSessionLeaseInfoCorrupt = base::New("session lease info corrupt");
const base::Error kErrSessionHandoffTargetRequired =
    base::New("handoff target writer id and generation are required");

namespace {

using base::JsonMember;
using base::JsonOmitEmpty;

constexpr auto kSessionLeaseInfoJson = base::JsonFields<SessionLeaseInfo>(
    "session lease info", JsonMember("session_path", &SessionLeaseInfo::SessionPath),
    JsonMember("writer_id", &SessionLeaseInfo::WriterId), JsonMember("pid", &SessionLeaseInfo::Pid),
    JsonOmitEmpty("hostname", &SessionLeaseInfo::Hostname),
    JsonMember("acquired_at", &SessionLeaseInfo::AcquiredAt),
    JsonOmitEmpty("handoff_to", &SessionLeaseInfo::HandoffTo),
    JsonOmitEmpty("handoff_id", &SessionLeaseInfo::HandoffId),
    JsonMember("handoff_expires_at", &SessionLeaseInfo::HandoffExpiresAt));

// The process-wide lease tables, keyed by canonical session path. Removals
// are conditional on the owner id, so the late clean-up of an older lease
// never removes a newer lease's entry.
class LeaseTables {
 public:
  static LeaseTables& Get() {
    static LeaseTables* const kTables = new LeaseTables();  // lives for the process
    return *kTables;
  }

  uint64_t NextOwnerId() { return ++owner_seq_; }

  // Enters a claim unless the path has one already.
  bool Claim(const std::string& path, uint64_t owner) {
    base::MutexLock lock(mu_);
    return claims_.emplace(path, owner).second;
  }
  void Unclaim(const std::string& path, uint64_t owner) {
    base::MutexLock lock(mu_);
    EraseIfOwnerLocked(claims_, path, owner);
  }
  bool Claimed(const std::string& path) const {
    base::MutexLock lock(mu_);
    return claims_.contains(path);
  }
  std::optional<uint64_t> ClaimOwner(const std::string& path) const {
    base::MutexLock lock(mu_);
    auto it = claims_.find(path);
    if (it == claims_.end()) return std::nullopt;
    return it->second;
  }

  void SetHolder(const std::string& path, uint64_t owner) {
    base::MutexLock lock(mu_);
    holders_[path] = owner;
  }
  void DropHolder(const std::string& path) {
    base::MutexLock lock(mu_);
    holders_.erase(path);
  }
  void RemoveHolder(const std::string& path, uint64_t owner) {
    base::MutexLock lock(mu_);
    EraseIfOwnerLocked(holders_, path, owner);
  }
  std::optional<uint64_t> Holder(const std::string& path) const {
    base::MutexLock lock(mu_);
    auto it = holders_.find(path);
    if (it == holders_.end()) return std::nullopt;
    return it->second;
  }

  // True the first time a path is named.
  bool FirstWarning(const std::string& path) {
    base::MutexLock lock(mu_);
    return warned_.insert(path).second;
  }

 private:
  void EraseIfOwnerLocked(std::map<std::string, uint64_t>& table, const std::string& path,
                          uint64_t owner) REQUIRES(mu_) {
    auto it = table.find(path);
    if (it != table.end() && it->second == owner) table.erase(it);
  }

  std::atomic<uint64_t> owner_seq_{0};
  mutable base::Mutex mu_;
  std::map<std::string, uint64_t> claims_ GUARDED_BY(mu_);
  std::map<std::string, uint64_t> holders_ GUARDED_BY(mu_);
  std::set<std::string> warned_ GUARDED_BY(mu_);
};

std::string LeaseLockPath(const std::string& canonical) { return canonical + ".lease.lock"; }
std::string LegacyLeaseInfoPath(const std::string& canonical) { return canonical + ".lease.json"; }

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

SessionLeaseInfo NewSessionLeaseInfo(const std::string& path, base::WallTime now) {
  return SessionLeaseInfo{
      .SessionPath = path,
      .WriterId = ProcessWriterId(),
      .Pid = static_cast<int64_t>(::getpid()),
      .Hostname = HostName(),
      .AcquiredAt = now,
      .HandoffTo = {},
      .HandoffId = {},
      .HandoffExpiresAt = std::nullopt,
  };
}

base::Result<void> WriteSessionLeaseInfo(SessionLockFile* lock, const SessionLeaseInfo& info) {
  if (lock == nullptr || !lock->Held()) return base::Fail(base::New("session lease lock not held"));
  base::Result<std::string> text = EncodeSessionLeaseInfo(info);
  if (!text) return base::Fail(std::move(text).error());
  return lock->WriteOwnerInfo(*text);
}

void RemoveLegacyLeaseInfo(const std::string& canonical) {
  // Older versions kept the record in a file of its own; nothing reads it
  // once a lock file exists, so a failed deletion changes nothing.
  (void)::unlink(LegacyLeaseInfoPath(canonical).c_str());
}

std::optional<SessionLeaseInfo> LoadInfoOrNone(const std::string& canonical) {
  base::Result<SessionLeaseInfo> info = LoadSessionLeaseInfo(canonical);
  if (!info) return std::nullopt;
  return *std::move(info);
}

base::Error LeaseHeldError(const std::string& path, std::optional<SessionLeaseInfo> info) {
  return base::Make<SessionLeaseError>(path, std::move(info));
}

// Makes the session folder (private, like every session folder).
base::Result<void> MakeSessionFolder(const std::string& canonical) {
  return fileutil::MkdirAll(fileutil::DefaultFileOps(), base::DirName(canonical), 0700,
                            /*durable=*/true);
}

}  // namespace

// ---- record -----------------------------------------------------------------

base::Result<std::string> EncodeSessionLeaseInfo(const SessionLeaseInfo& info) {
  SessionLeaseInfo stored = info;
  if (stored.HandoffExpiresAt && *stored.HandoffExpiresAt == base::kZeroTime) {
    stored.HandoffExpiresAt.reset();
  }
  base::JsonWriter w(base::JsonOptions{.EscapeHtml = true, .Indent = "  "});
  base::WriteJsonFields(w, stored, kSessionLeaseInfoJson);
  base::Result<std::string> text = w.Finish();
  if (!text) return text;
  text->push_back('\n');
  return text;
}

base::Result<SessionLeaseInfo> DecodeSessionLeaseInfo(std::string_view text) {
  if (base::TrimSpace(text).empty()) return base::Fail(kErrSessionLeaseInfoCorrupt);
  base::Result<SessionLeaseInfo> info = base::ParseJsonRecord(text, kSessionLeaseInfoJson);
  if (!info) {
    return base::Fail(base::WrapWithMessage(
        kErrSessionLeaseInfoCorrupt,
        kErrSessionLeaseInfoCorrupt.Message() + ": " + info.error().Message()));
  }
  if (info->HandoffExpiresAt && *info->HandoffExpiresAt == base::kZeroTime) {
    info->HandoffExpiresAt.reset();
  }
  return info;
}

// ---- error ------------------------------------------------------------------

SessionLeaseError::SessionLeaseError(std::string path, std::optional<SessionLeaseInfo> info)
    : Path(std::move(path)), Info(std::move(info)), held_(kErrSessionLeaseHeld) {}

std::string SessionLeaseError::Message() const {
  if (Info && !Info->WriterId.empty()) {
    return fmt::format("{}: {} is held by {}", kErrSessionLeaseHeld.Message(), Path,
                       Info->WriterId);
  }
  return fmt::format("{}: {}", kErrSessionLeaseHeld.Message(), Path);
}

std::span<const base::Error> SessionLeaseError::Unwrap() const { return {&held_, 1}; }

// ---- reservations -------------------------------------------------------------

namespace detail {

bool HandoffReservationActive(const std::optional<SessionLeaseInfo>& info, base::WallTime now) {
  if (!info) return false;
  if (base::TrimSpace(info->HandoffTo).empty() || base::TrimSpace(info->HandoffId).empty()) {
    return false;
  }
  if (info->HandoffExpiresAt) return now < *info->HandoffExpiresAt;
  if (info->AcquiredAt == base::kZeroTime) return false;
  return now < info->AcquiredAt + kSessionLeaseHandoffTtl;
}

bool HandoffReservationMatches(const std::optional<SessionLeaseInfo>& info,
                               std::string_view from_writer, std::string_view to_writer,
                               std::string_view handoff_id, base::WallTime now) {
  if (!info || !HandoffReservationActive(info, now)) return false;
  return base::TrimSpace(info->WriterId) == base::TrimSpace(from_writer) &&
         base::TrimSpace(info->HandoffTo) == base::TrimSpace(to_writer) &&
         base::TrimSpace(info->HandoffId) == base::TrimSpace(handoff_id);
}

}  // namespace detail

// ---- the lease ----------------------------------------------------------------

SessionLease::SessionLease(std::string path, uint64_t owner_id, SessionLockFile lock,
                           const base::Clock& clock)
    : path_(std::move(path)), owner_id_(owner_id), clock_(&clock), lease_lock_(std::move(lock)) {}

SessionLease::~SessionLease() {
  // Nothing can be saving any more: every running save keeps the lease
  // alive through its authority.
  Release();
}

bool SessionLease::Released() const {
  base::MutexLock lock(mu_);
  return released_;
}

int SessionLease::ReleaseWaiters() const {
  base::MutexLock lock(mu_);
  return release_waiters_;
}

bool SessionLease::WaitForSavesLocked() {
  ++release_waiters_;
  while (!released_ && active_saves_ != 0) saves_done_.Wait(mu_);
  --release_waiters_;
  return !released_;
}

void SessionLease::Release() {
  base::MutexLock lock(mu_);
  if (!WaitForSavesLocked()) return;
  released_ = true;
  std::optional<SessionLockFile> held = std::move(lease_lock_);
  lease_lock_.reset();
  lock.Unlock();
  FinishRelease(held ? std::move(*held) : SessionLockFile(), /*remove_lock_file=*/true);
}

base::Result<void> SessionLease::ReleaseForHandoff(std::string_view target_writer_id,
                                                   std::string_view handoff_id) {
  const std::string_view target = base::TrimSpace(target_writer_id);
  const std::string_view id = base::TrimSpace(handoff_id);
  if (target.empty() || id.empty()) return base::Fail(kErrSessionHandoffTargetRequired);
  base::MutexLock lock(mu_);
  if (!WaitForSavesLocked()) return base::Fail(kErrSessionLeaseHeld);
  const base::WallTime now = clock_->Now();
  SessionLeaseInfo info = NewSessionLeaseInfo(path_, now);
  info.HandoffTo = std::string(target);
  info.HandoffId = std::string(id);
  info.HandoffExpiresAt = now + kSessionLeaseHandoffTtl;
  if (!lease_lock_) return base::Fail(base::New("session lease lock not held"));
  if (base::Result<void> written = WriteSessionLeaseInfo(&*lease_lock_, info); !written) {
    return written;
  }
  released_ = true;
  SessionLockFile taken = std::move(*lease_lock_);
  lease_lock_.reset();
  lock.Unlock();
  FinishRelease(std::move(taken), /*remove_lock_file=*/false);
  return {};
}

void SessionLease::FinishRelease(SessionLockFile lock, bool remove_lock_file) {
  LeaseTables& tables = LeaseTables::Get();
  tables.RemoveHolder(path_, owner_id_);
  RemoveLegacyLeaseInfo(path_);
  tables.Unclaim(path_, owner_id_);
  if (lock.Held()) {
    if (remove_lock_file) {
      (void)lock.RemoveAndUnlock();  // a leftover lock file is taken by the next user
    } else {
      lock.Unlock();
    }
  }
  // The save lock file is only clutter once nobody leases the session.
  (void)RemoveStaleSessionLockSidecar(path_, path_ + ".lock", *clock_);
}

bool SessionLease::CurrentLocked(uint64_t generation) const {
  if (released_ || !lease_lock_ || generation == 0 || write_generation_ != generation) {
    return false;
  }
  return LeaseTables::Get().Holder(path_) == owner_id_;
}

base::Result<std::shared_ptr<const SessionWriteAuthority>> SessionLease::Issue(
    uint64_t generation, SessionWriter* writer) {
  if (generation == 0) {
    return base::Fail(
        base::WrapWithMessage(kErrSessionWriteAuthorityMissing,
                              kErrSessionWriteAuthorityMissing.Message() + ": zero generation"));
  }
  base::MutexLock lock(mu_);
  if (released_ || !lease_lock_) return base::Fail(kErrSessionWriteAuthorityStale);
  write_generation_ = generation;
  return std::shared_ptr<const SessionWriteAuthority>(
      new LeaseWriteAuthority(path_, owner_id_, generation, shared_from_this(), writer));
}

base::Result<std::shared_ptr<const SessionWriteAuthority>> SessionLease::IssueWriteAuthority(
    uint64_t generation) {
  return Issue(generation, nullptr);
}

std::shared_ptr<SessionWriter> SessionLease::Writer() {
  std::call_once(writer_once_, [this] {
    base::Result<SessionLeaseInfo> info = LoadSessionLeaseInfo(path_);
    writer_.reset(new SessionWriter(this, info ? *std::move(info) : SessionLeaseInfo{}));
  });
  // Shares ownership with the lease: the writer lives exactly as long.
  return std::shared_ptr<SessionWriter>(shared_from_this(), writer_.get());
}

std::shared_ptr<SessionLease> SessionLease::Make(const std::string& path, uint64_t owner,
                                                 SessionLockFile lock, const base::Clock& clock) {
  return std::shared_ptr<SessionLease>(new SessionLease(path, owner, std::move(lock), clock));
}

base::Result<SessionLease::RemovalHandover> SessionLease::HandOverToRemovalGuard() {
  base::MutexLock lock(mu_);
  if (released_ || !lease_lock_) return base::Fail(LeaseHeldError(path_, std::nullopt));
  base::Result<SessionLockFile> save_lock = TryTakeSessionLockFileAt(path_ + ".lock");
  if (!save_lock) {
    if (base::Is(save_lock.error(), kErrSessionFileLockHeld)) {
      return base::Fail(LeaseHeldError(path_, std::nullopt));
    }
    return base::Fail(std::move(save_lock).error());
  }
  LeaseTables::Get().RemoveHolder(path_, owner_id_);
  RemovalHandover handover{.LeaseLock = std::move(*lease_lock_),
                           .SaveLock = *std::move(save_lock),
                           .OwnerId = owner_id_};
  lease_lock_.reset();
  released_ = true;
  saves_done_.NotifyAll();
  return handover;
}

base::Result<std::shared_ptr<SessionLease>> SessionLease::RestoreFromRemovalGuard(
    const std::string& path, uint64_t owner_id, SessionLockFile& lease_lock,
    const base::Clock& clock) {
  LeaseTables& tables = LeaseTables::Get();
  if (owner_id == 0 || !lease_lock.Held() || tables.ClaimOwner(path) != owner_id) {
    return base::Fail(LeaseHeldError(path, std::nullopt));
  }
  tables.SetHolder(path, owner_id);
  return Make(path, owner_id, std::move(lease_lock), clock);
}

namespace detail {

void DropSessionLeaseEntries(const std::string& path, uint64_t owner_id) {
  LeaseTables& tables = LeaseTables::Get();
  tables.RemoveHolder(path, owner_id);
  tables.Unclaim(path, owner_id);
}

}  // namespace detail

// ---- acquisition --------------------------------------------------------------

base::Result<std::shared_ptr<SessionLease>> SessionLease::Publish(const std::string& path,
                                                                  uint64_t owner,
                                                                  SessionLockFile lock,
                                                                  const base::Clock& clock) {
  LeaseTables& tables = LeaseTables::Get();
  tables.DropHolder(path);
  std::shared_ptr<SessionLease> lease = Make(path, owner, std::move(lock), clock);
  base::Result<void> published = [&] {
    base::MutexLock held(lease->mu_);
    return WriteSessionLeaseInfo(&*lease->lease_lock_, NewSessionLeaseInfo(path, clock.Now()));
  }();
  if (!published) {
    lease->Release();
    return base::Fail(std::move(published).error());
  }
  tables.SetHolder(path, owner);
  return lease;
}

// The acquisitions' way to publish a new lease.
struct SessionLeaseAcquisition {
  static base::Result<std::shared_ptr<SessionLease>> Publish(const std::string& path,
                                                             uint64_t owner, SessionLockFile lock,
                                                             const base::Clock& clock) {
    return SessionLease::Publish(path, owner, std::move(lock), clock);
  }
};

namespace {

// Claims the canonical path in this process and takes the lease lock file,
// then lets admit judge the owner record found in it; a refusal at any step
// gives both back.
base::Result<std::shared_ptr<SessionLease>> AcquireSessionLease(
    std::string_view path, const base::Clock& clock,
    const std::function<bool(const std::optional<SessionLeaseInfo>&)>& admit) {
  if (base::TrimSpace(path).empty()) return base::Fail(kErrEmptySessionPath);
  const std::string canonical = pathidentity::Canonical(path);
  if (base::Result<void> made = MakeSessionFolder(canonical); !made) {
    return base::Fail(std::move(made).error());
  }
  LeaseTables& tables = LeaseTables::Get();
  const uint64_t owner = tables.NextOwnerId();
  if (!tables.Claim(canonical, owner)) {
    return base::Fail(LeaseHeldError(canonical, LoadInfoOrNone(canonical)));
  }
  base::Result<SessionLockFile> lock = TryTakeSessionLeaseLock(canonical);
  if (!lock) {
    tables.Unclaim(canonical, owner);
    if (!base::Is(lock.error(), kErrSessionLeaseHeld)) return base::Fail(std::move(lock).error());
    return base::Fail(LeaseHeldError(canonical, LoadInfoOrNone(canonical)));
  }
  std::optional<SessionLeaseInfo> record = LoadInfoOrNone(canonical);
  if (!admit(record)) {
    lock->Unlock();
    tables.Unclaim(canonical, owner);
    return base::Fail(LeaseHeldError(canonical, std::move(record)));
  }
  return SessionLeaseAcquisition::Publish(canonical, owner, *std::move(lock), clock);
}

}  // namespace

base::Result<std::shared_ptr<SessionLease>> TryAcquireSessionLease(std::string_view path,
                                                                   const base::Clock& clock) {
  // A record left by a holder that died is overwritten; one that cannot be
  // read does not stop the acquisition. Only a reservation for a successor
  // keeps everybody else out.
  return AcquireSessionLease(path, clock, [&](const std::optional<SessionLeaseInfo>& record) {
    return !detail::HandoffReservationActive(record, clock.Now());
  });
}

base::Result<std::shared_ptr<SessionLease>> TryAcquireSessionLeaseWithHandoff(
    std::string_view path, std::string_view from_writer_id, std::string_view handoff_id,
    const base::Clock& clock) {
  base::Result<std::shared_ptr<SessionLease>> lease =
      AcquireSessionLease(path, clock, [&](const std::optional<SessionLeaseInfo>& record) {
        return detail::HandoffReservationMatches(record, from_writer_id, ProcessWriterId(),
                                                 handoff_id, clock.Now());
      });
  if (lease) RemoveLegacyLeaseInfo(pathidentity::Canonical(path));
  return lease;
}

// ---- reading and probing ------------------------------------------------------

base::Result<SessionLeaseInfo> LoadSessionLeaseInfo(std::string_view path) {
  const std::string canonical = pathidentity::Canonical(path);
  base::Result<std::string> bytes = ReadSessionLeaseLockFile(LeaseLockPath(canonical));
  if (bytes) return DecodeSessionLeaseInfo(fileutil::encoding::DecodeToUtf8(*bytes));
  if (!base::Is(bytes.error(), base::kErrNotExist)) return base::Fail(std::move(bytes).error());
  base::Result<std::string> legacy =
      fileutil::encoding::ReadFileUtf8(LegacyLeaseInfoPath(canonical));
  if (!legacy) return base::Fail(std::move(legacy).error());
  return DecodeSessionLeaseInfo(*legacy);
}

base::Result<SessionLeaseInspection> InspectSessionLease(std::string_view path) {
  if (base::TrimSpace(path).empty()) return base::Fail(kErrEmptySessionPath);
  const std::string canonical = pathidentity::Canonical(path);
  base::Result<SessionLeaseInfo> info = LoadSessionLeaseInfo(canonical);
  if (!info) return base::Fail(std::move(info).error());
  if (LeaseTables::Get().Holder(canonical)) {
    return SessionLeaseInspection{.Info = *std::move(info), .Held = true};
  }
  base::Result<SessionLockFile> probe = TryLockSessionLeaseFile(canonical);
  if (probe) return SessionLeaseInspection{.Info = *std::move(info), .Held = false};
  if (base::Is(probe.error(), kErrSessionLeaseHeld)) {
    return SessionLeaseInspection{.Info = *std::move(info), .Held = true};
  }
  return base::Fail(std::move(probe).error());
}

bool SessionLeaseHeldByOtherRuntime(std::string_view path, const base::Clock& clock) {
  if (base::TrimSpace(path).empty()) return false;
  const std::string canonical = pathidentity::Canonical(path);
  if (LeaseTables::Get().Holder(canonical)) return false;
  base::Result<SessionLeaseInfo> info = LoadSessionLeaseInfo(canonical);
  if (!info && base::Is(info.error(), base::kErrNotExist)) return false;
  if (info && info->Pid == static_cast<int64_t>(::getpid()) &&
      info->WriterId == ProcessWriterId()) {
    return false;
  }
  base::Result<SessionLockFile> probe = TryLockSessionLeaseFile(canonical);
  if (!probe) return base::Is(probe.error(), kErrSessionLeaseHeld);
  // Free: a reservation for a successor stays; any other record is stale.
  if (info && detail::HandoffReservationActive(*info, clock.Now())) return false;
  RemoveLegacyLeaseInfo(canonical);
  return false;
}

bool SessionLeaseHeldByCurrentRuntime(std::string_view path) {
  if (base::TrimSpace(path).empty()) return false;
  return LeaseTables::Get().Holder(pathidentity::Canonical(path)).has_value();
}

bool SessionLeaseHeldLocally(std::string_view path) {
  if (base::TrimSpace(path).empty()) return false;
  return LeaseTables::Get().Claimed(pathidentity::Canonical(path));
}

void ObserveUnleasedSessionWrite(std::string_view path, int save_mode) {
  const std::string canonical = pathidentity::Canonical(path);
  LeaseTables& tables = LeaseTables::Get();
  if (tables.Claimed(canonical) || !tables.FirstWarning(canonical)) return;
  base::LogWarn(
      "session: save without a held lease (write-authority probe, store P2)",
      {{"path", base::BaseName(path)}, {"mode", save_mode}, {"writer", ProcessWriterId()}});
}

// ---- stale sidecars -----------------------------------------------------------

base::Result<void> RemoveStaleSessionLockSidecar(std::string_view session_path,
                                                 const std::string& lock_path,
                                                 const base::Clock& clock) {
  const std::string canonical = pathidentity::Canonical(session_path);
  if (SessionLeaseHeldLocally(canonical) || SessionLeaseHeldByOtherRuntime(canonical, clock)) {
    return {};
  }
  base::Result<SessionLockFile> lock = TryTakeSessionLockFileAt(lock_path);
  if (!lock) {
    if (base::Is(lock.error(), kErrSessionFileLockHeld)) return {};
    return base::Fail(std::move(lock).error());
  }
  return lock->RemoveAndUnlock();
}

base::Result<void> RemoveStaleSessionLeaseLockSidecar(std::string_view session_path,
                                                      const std::string& lease_path) {
  const std::string canonical = pathidentity::Canonical(session_path);
  if (SessionLeaseHeldLocally(canonical)) return {};
  base::Result<SessionLockFile> lock = TryTakeSessionLockFileAt(lease_path);
  if (!lock) {
    if (base::Is(lock.error(), kErrSessionFileLockHeld)) return {};
    return base::Fail(std::move(lock).error());
  }
  return lock->RemoveAndUnlock();
}

base::Result<void> RemoveStaleSessionLeaseInfoSidecar(std::string_view session_path,
                                                      const std::string& record_path) {
  const std::string canonical = pathidentity::Canonical(session_path);
  if (SessionLeaseHeldLocally(canonical)) return {};
  auto remove_record = [&]() -> base::Result<void> {
    if (::unlink(record_path.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(base::OsErrorFrom("remove", record_path));
    }
    return {};
  };
  const std::string lease_path = LeaseLockPath(canonical);
  if (::access(lease_path.c_str(), F_OK) != 0) {
    if (errno != ENOENT) return base::Fail(base::OsErrorFrom("stat", lease_path));
    return remove_record();
  }
  base::Result<SessionLockFile> probe = TryLockSessionLeaseFile(canonical);
  if (!probe) {
    if (base::Is(probe.error(), kErrSessionLeaseHeld)) return {};
    return base::Fail(std::move(probe).error());
  }
  return remove_record();
}

}  // namespace quillmar::session::lease
