#include "remoteapproval/lease_store.h"

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "base/time_format.h"

namespace quillmar::remoteapproval {

namespace {

Key TrimmedKey(std::string_view session_id, std::string_view target_id, std::string_view scope,
               std::string_view permission_rule, std::string_view idempotency_key) {
  return Key{std::string(base::TrimSpace(session_id)), std::string(base::TrimSpace(target_id)),
             std::string(base::TrimSpace(scope)), std::string(base::TrimSpace(permission_rule)),
             std::string(base::TrimSpace(idempotency_key))};
}

// Expired: it has an expiry time and now is not before it.
bool Expired(const target::ApprovalLease& lease, base::WallTime now) {
  return lease.ExpiresAt != base::kZeroTime && now >= lease.ExpiresAt;
}

}  // namespace

base::Result<Key> KeyFromLease(const target::ApprovalLease& lease) {
  if (base::TrimSpace(lease.Id).empty()) return base::Failf("lease id is required");
  Key key = TrimmedKey(lease.SessionId, lease.TargetId, lease.Scope, lease.PermissionRule,
                       lease.IdempotencyKey);
  if (key.SessionId.empty()) return base::Failf("lease session id is required");
  if (key.TargetId.empty()) return base::Failf("lease target id is required");
  if (key.Scope.empty()) return base::Failf("lease scope is required");
  if (key.PermissionRule.empty()) return base::Failf("lease permission rule is required");
  if (key.IdempotencyKey.empty()) return base::Failf("lease idempotency key is required");
  return key;
}

std::string IdempotencyKey(std::string_view tool_name, std::string_view arguments) {
  // Only white space may differ between two calls with one key: a string
  // holding a raw line separator and one holding "\u2028" are other texts.
  base::Result<std::string> compact = base::StripJsonSpace(arguments);
  base::Sha256Hasher hasher;
  hasher.Update(base::TrimSpace(tool_name));
  hasher.Update(std::string_view("\0", 1));
  hasher.Update(compact ? std::string_view(*compact) : arguments);
  return base::HexEncode(hasher.Finish());
}

std::string NewLeaseId() { return "remote-lease-" + base::RandomHex(16); }

Store::Store(const base::Clock& clock) : clock_(clock) {}

base::Result<void> Store::Put(const target::ApprovalLease& lease) {
  base::Result<Key> key = KeyFromLease(lease);
  if (!key) return base::Fail(key.error());
  const base::WallTime now = clock_.Now();
  base::MutexLock lock(mu_);
  for (auto it = leases_.begin(); it != leases_.end();) {
    std::erase_if(it->second,
                  [&](const target::ApprovalLease& held) { return Expired(held, now); });
    it = it->second.empty() ? leases_.erase(it) : std::next(it);
  }
  leases_[*std::move(key)].push_back(lease);
  return {};
}

std::optional<target::ApprovalLease> Store::Take(std::string_view session_id,
                                                 std::string_view target_id, std::string_view scope,
                                                 std::string_view permission_rule,
                                                 std::string_view idempotency_key) {
  Key key = TrimmedKey(session_id, target_id, scope, permission_rule, idempotency_key);
  const base::WallTime now = clock_.Now();
  base::MutexLock lock(mu_);
  auto it = leases_.find(key);
  if (it == leases_.end()) return std::nullopt;
  std::optional<target::ApprovalLease> found;
  std::deque<target::ApprovalLease>& queue = it->second;
  while (!queue.empty() && !found) {
    if (!Expired(queue.front(), now)) found = std::move(queue.front());
    queue.pop_front();
  }
  if (queue.empty()) leases_.erase(it);
  return found;
}

size_t Store::Size() const {
  base::MutexLock lock(mu_);
  size_t n = 0;
  for (const auto& [key, queue] : leases_) n += queue.size();
  return n;
}

}  // namespace quillmar::remoteapproval
