// The read rules of the file tools and the language-server tools: a read
// path must not lie under a forbidden root, must not be one of the
// program's own secret files (nor, where such files or roots exist, another
// hard link of one), and a well-known secret file (SSH keys, cloud
// credentials) needs the user's approval.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "workspace/session_guard.h"

namespace quillmar::workspace {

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

// The check of a file a reader has opened (st is its fstat): a regular
// file with more than one hard link may be another name of a file the rules
// forbid. One with the identity (device and inode) of one of the program's
// secret files is answered like a missing file; one on the file system of a
// forbidden read root is refused with a text saying why, since a hard link
// to a file there cannot be told from the file itself without walking the
// root. A file with one link, or on another file system, passes.
[[nodiscard]] base::Result<void> CheckOpenedRead(const ReadRules& rules, const struct stat& st,
                                                 std::string_view path);

}  // namespace quillmar::workspace
