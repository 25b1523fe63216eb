// The one-time permission for one remote call: minted by the approvals when
// the user (or a remembered grant) allows a call on a remote target, taken
// by the remote workspace execution before it runs that exact call. The
// store that hands leases over is remoteapproval.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/time_format.h"
#include "target/kinds.h"

namespace quillmar::target {

struct ApprovalLease {
  std::string Id;  // "remote-lease-" and 32 lower-case hexadecimal digits
  std::string SessionId;
  std::string TargetId;
  ScopeKind Scope;
  std::string PermissionRule;  // the permission rule the grant stands for
  std::string IdempotencyKey;  // binds the lease to one exact call
  // End of validity; kZeroTime means no expiry.
  base::WallTime ExpiresAt = base::kZeroTime;
};

}  // namespace quillmar::target
