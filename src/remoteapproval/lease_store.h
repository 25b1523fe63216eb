// Hands the approval of one remote call from the approvals of the session
// controller to the remote workspace execution, which runs the call later in
// another component. A lease is bound to one session, target, scope,
// permission rule and exact call (its idempotency key), is valid for a short
// time and is used up by its first Take. Leases live in memory only; the
// session factory makes one Store per session runtime.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "target/approval_lease.h"

namespace quillmar::remoteapproval {

// What a lease is filed under: its five binding fields, each trimmed of
// surrounding white space.
struct Key {
  std::string SessionId;
  std::string TargetId;
  target::ScopeKind Scope;
  std::string PermissionRule;
  std::string IdempotencyKey;

  friend auto operator<=>(const Key&, const Key&) = default;
};

// The trimmed key of lease. Fails, first match wins, with "lease id is
// required" (a blank id), then "lease session id is required", "lease
// target id is required", "lease scope is required", "lease permission rule
// is required" or "lease idempotency key is required".
[[nodiscard]] base::Result<Key> KeyFromLease(const target::ApprovalLease& lease);

// The key that binds a lease to one call: lower-case hexadecimal SHA-256 of
// the trimmed tool name, a zero byte, and the arguments with the white space
// between JSON tokens removed (arguments that are not JSON count byte for
// byte). Calls share a key exactly when they name the same tool and their
// arguments differ at most in insignificant white space.
std::string IdempotencyKey(std::string_view tool_name, std::string_view arguments);

// "remote-lease-" followed by 32 lower-case hexadecimal digits from the
// system's secure random source.
std::string NewLeaseId();

// Thread-safe.
class Store {
 public:
  explicit Store(const base::Clock& clock = base::SystemClock());

  // Files lease (kept exactly as given) under its trimmed key; fails with
  // the error of KeyFromLease and stores nothing. Leases of one key queue in
  // the order they were put, so two identical calls approved one after the
  // other each find their own. Expired leases are dropped here, so the
  // store holds no more than the approvals of the last few minutes.
  [[nodiscard]] base::Result<void> Put(const target::ApprovalLease& lease);

  // Removes and returns the oldest lease under the trimmed key that has not
  // expired; expired ones met on the way are removed too. A lease has
  // expired when it has an expiry time and the clock is not before it.
  std::optional<target::ApprovalLease> Take(std::string_view session_id, std::string_view target_id,
                                            std::string_view scope,
                                            std::string_view permission_rule,
                                            std::string_view idempotency_key);

  // Leases held, expired or not.
  size_t Size() const;

 private:
  const base::Clock& clock_;
  mutable base::Mutex mu_;  // guards leases_
  std::map<Key, std::deque<target::ApprovalLease>> leases_ GUARDED_BY(mu_);
};

}  // namespace quillmar::remoteapproval
