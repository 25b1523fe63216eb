// Remembered approvals for remote targets. When the user approves a call on
// a remote target and asks for the approval to persist, the approvals of the
// session controller store a scoped grant here, so that later calls under
// the same permission rule, session, target and workspace run without
// asking. Grants for superuser commands ("system" scope) must expire;
// "workspace" grants may live forever.
//
// All grants live in one file, "remote-scoped-grants.json" in the sessions
// folder, shared by every session runtime and process of the user. Each
// change re-reads the file, changes it and replaces it atomically (synced,
// with the folder) while holding a cross-process lock on the file's ".lock"
// companion, so concurrent writers never lose each other's grants. Reads need
// no lock: a replaced file is always whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/time_format.h"
#include "fileutil/file_ops.h"
#include "target/kinds.h"

namespace quillmar::scopedgrant {

// The file's name in the sessions folder.
inline constexpr std::string_view kFileName = "remote-scoped-grants.json";

// What a grant covers. Keys compare byte for byte: no trimming, no case
// folding, no wider fallback (a grant without a session id matches only a
// query without one).
struct Key {
  std::string SessionId;  // may be empty
  std::string TargetId;
  std::string WorkspaceRoot;
  target::ScopeKind Scope;  // "workspace" or "system"
  std::string PermissionRule;

  friend bool operator==(const Key&, const Key&) = default;
};

struct Grant {
  scopedgrant::Key Key;
  // Filled in by Put (UTC) when unset.
  base::WallTime CreatedAt = base::kZeroTime;
  // kZeroTime: never expires. A grant expires at this instant.
  base::WallTime ExpiresAt = base::kZeroTime;
};

// Checks, first failure wins: "target_id is required", "workspace_root is
// required" (both blank after trimming), "scope is required" (empty),
// "permission_rule is required" (blank).
[[nodiscard]] base::Result<void> ValidateKey(const Key& key);
// ValidateKey, then "system grants must have an expiration".
[[nodiscard]] base::Result<void> ValidateGrant(const Grant& grant);

// One store per session runtime; any number may share a file. Operations
// wait for the file's lock as long as ctx allows, and at most 30 seconds.
class Store {
 public:
  // File changes go through ops (the lock file aside, which holds nothing).
  explicit Store(std::string path, const base::Clock& clock = base::SystemClock(),
                 fileutil::FileOps& ops = fileutil::DefaultFileOps());

  const std::string& Path() const { return path_; }

  // Stores grant, replacing the times of a stored grant with an equal key in
  // place, else appending it. The file keeps the version it had.
  [[nodiscard]] base::Result<void> Put(const base::Context& ctx, Grant grant);

  // The first grant, in file order, with an equal key that has not expired.
  // Expired grants are skipped, not removed. The key is validated before
  // the file is read.
  [[nodiscard]] base::Result<std::optional<Grant>> Match(const Key& key) const;

  // Removes every grant with an equal key; true when one was removed. The
  // file is rewritten only then.
  [[nodiscard]] base::Result<bool> Delete(const base::Context& ctx, const Key& key);

  // Removes the grants that have expired; returns how many.
  [[nodiscard]] base::Result<int> CleanupExpired(const base::Context& ctx);

 private:
  std::string path_;
  const base::Clock& clock_;
  fileutil::FileOps& ops_;
};

}  // namespace quillmar::scopedgrant
