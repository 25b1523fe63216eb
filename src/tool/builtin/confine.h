// The checks every built-in file tool makes before it touches a path: the
// real location of a written path must lie inside a write root, outside the
// program's own session and secret data, or be an approved managed
// configuration file; a read path must not lie under a forbidden root, must
// not be one of the program's own secret files, and a well-known secret
// file (SSH keys, cloud credentials) needs the user's approval.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tool/builtin/managed_config.h"
#include "tool/builtin/session_guard.h"
#include "workspace/handle.h"
#include "workspace/real_path.h"

namespace quillmar::tool::builtin {

// The one resolution of a path (workspace/real_path.h).
using workspace::RealPath;
using workspace::Within;

// The real paths of write roots. A root that cannot be resolved, or that is
// not an existing directory, is reported ("write root %q: ...") instead of
// being dropped, and an empty list is a configuration error: no roots never
// means "anywhere".
[[nodiscard]] base::Result<std::vector<std::string>> RealWriteRoots(
    const std::vector<std::string>& roots);

// The real paths of forbidden read roots; one that cannot be resolved is
// reported. A forbidden root need not exist.
[[nodiscard]] base::Result<std::vector<std::string>> RealForbidRoots(
    const std::vector<std::string>& roots);

// Where a confined write lands: the write root it lies in (or the folder of
// an approved managed configuration file) and the path below it, and the
// handle the path was resolved into, which every later step of the call
// reads and writes through.
struct WriteTarget {
  std::string Root;
  std::string Rel;
  std::string Real;  // Root joined with Rel
  std::shared_ptr<workspace::PathHandle> Handle;

  bool operator==(const WriteTarget& other) const {
    return Root == other.Root && Rel == other.Rel && Real == other.Real;
  }
};

// The write-root test alone. No roots is refused (a configuration error).
[[nodiscard]] base::Result<WriteTarget> Confine(const std::vector<std::string>& roots,
                                                std::string_view path);
// The write-root test of a path already resolved to real.
[[nodiscard]] base::Result<WriteTarget> ConfineReal(const std::vector<std::string>& roots,
                                                    std::string_view path, const std::string& real);

// The full check before a write, of path resolved once into a handle: the
// write roots, the guard and git's control files; a managed configuration
// file outside the roots passes the guard and then needs the approver found
// in ctx. The target carries the handle.
[[nodiscard]] base::Result<WriteTarget> ConfineWrite(const base::Context& ctx,
                                                     const std::vector<std::string>& roots,
                                                     const ManagedConfigPaths& managed,
                                                     const SessionDataGuard& guard,
                                                     std::string_view path);
// ConfineWrite of a path already resolved into handle.
[[nodiscard]] base::Result<WriteTarget> ConfineWriteHandle(
    const base::Context& ctx, const std::vector<std::string>& roots,
    const ManagedConfigPaths& managed, const SessionDataGuard& guard,
    std::shared_ptr<workspace::PathHandle> handle);

// The check before a preview: the write roots, the guard and git's control
// files; never asks anybody. The target carries the handle.
[[nodiscard]] base::Result<WriteTarget> ConfinePreview(const std::vector<std::string>& roots,
                                                       std::string_view path,
                                                       const SessionDataGuard& guard);

// What the read rules say about one path.
enum class ReadVerdict : std::uint8_t {
  kAllowed,
  kForbidden,      // answered exactly like a missing file
  kNeedsApproval,  // a well-known secret file: the user must allow this read
};

// The read rules of a session: forbidden roots (real paths), the guard's
// secret files and the user's home (for the well-known secret files).
struct ReadRules {
  std::vector<std::string> ForbidRoots;
  SessionDataGuard Guard;
  std::string Home;  // empty: the process's HOME
};

ReadVerdict ConfineRead(const ReadRules& rules, std::string_view path);
// ConfineRead of a path already resolved to its real form (walks that know
// their directory's real path and that an entry is no link).
ReadVerdict ConfineRealRead(const ReadRules& rules, const std::string& real_path);

// The credential files that sensitive-file protection refuses: ".env",
// ".netrc", ".git-credentials", "*.pem", "*.key", "*.p12", "*.pfx" and
// anything in the home's ".ssh" folder.
bool SensitiveReadPath(std::string_view path, std::string_view home);

// Private keys, cloud and registry credentials in the user's home: read
// only with the user's approval, even with protection off.
bool WellKnownSecretPath(std::string_view real_path, std::string_view home);

// Asks the user whether a tool may read a well-known secret file; found
// through the call context. May block while a person decides.
class SecretReadApprover {
 public:
  virtual ~SecretReadApprover() = default;
  virtual base::Result<bool> ApproveSecretRead(const base::Context& ctx,
                                               const std::string& path) = 0;
};
base::Context WithSecretReadApprover(const base::Context& ctx,
                                     std::shared_ptr<SecretReadApprover> approver);

// ConfineRead with the approval asked for. The value is the real path the
// rules judged (path itself when it cannot be resolved): open exactly that,
// without following links (ReadResolvedFileBytes), so that a link swapped in
// after the check cannot redirect the read. A forbidden path fails with a
// not-exist error naming path (so it cannot be told from a missing file); a
// secret file without approval fails with a message saying the user's
// approval is needed.
[[nodiscard]] base::Result<std::string> CheckRead(const base::Context& ctx, const ReadRules& rules,
                                                  std::string_view path);
// CheckRead of a path already resolved to real (a handle's).
[[nodiscard]] base::Result<void> CheckReadReal(const base::Context& ctx, const ReadRules& rules,
                                               std::string_view path, const std::string& real);

}  // namespace quillmar::tool::builtin
