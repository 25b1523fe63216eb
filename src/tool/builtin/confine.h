// The checks every built-in file tool makes before it writes a path: the
// real location of a written path must lie inside a write root, outside the
// program's own session and secret data and git's control files, or be an
// approved managed configuration file. The read rules live below, in the
// workspace package.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tool/builtin/managed_config.h"
#include "workspace/handle.h"
#include "workspace/read_rules.h"
#include "workspace/real_path.h"
#include "workspace/session_guard.h"

namespace quillmar::tool::builtin {

// The one resolution of a path (workspace/real_path.h).
using workspace::NewSessionDataGuard;
using workspace::RealPath;
using workspace::SessionDataGuard;
using workspace::SessionDataPlaces;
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
// ConfinePreview of a path already resolved into handle.
[[nodiscard]] base::Result<WriteTarget> ConfinePreviewHandle(
    const std::vector<std::string>& roots, std::shared_ptr<workspace::PathHandle> handle,
    const SessionDataGuard& guard);

// The read rules (workspace/read_rules.h), shared with the language-server
// tools.
using workspace::CheckOpenedRead;
using workspace::CheckRead;
using workspace::CheckReadReal;
using workspace::ConfineRead;
using workspace::ConfineRealRead;
using workspace::ReadRules;
using workspace::ReadVerdict;
using workspace::SecretReadApprover;
using workspace::SensitiveReadPath;
using workspace::WellKnownSecretPath;
using workspace::WithSecretReadApprover;

}  // namespace quillmar::tool::builtin
