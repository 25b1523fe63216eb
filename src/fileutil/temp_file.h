// Internal to the atomic writes: the temporary file that carries new content
// until it is renamed or linked over its target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "fileutil/file_ops.h"

namespace quillmar::fileutil::detail {

// Where the Linux file system allows it the file is created without a name
// (O_TMPFILE) and only gets one once its data is on disk, so a crash while
// writing leaves nothing behind. The open descriptor holds an
// open-file-description lock on the file until it is closed; that lock is
// how a later process tells a live temporary file from one left by a crash
// (see fileutil/stale_temps.h). A named file is closed before it is moved
// into place, so that a failing close is reported while the target is still
// untouched; from then on only its fresh modification time keeps a sweep
// off it.
class TempFile {
 public:
  TempFile(FileOps& ops, base::UniqueFd fd, std::string path)
      : ops_(&ops), fd_(std::move(fd)), path_(std::move(path)) {}

  // Empty while the file has no name.
  const std::string& Path() const { return path_; }
  int Fd() const { return fd_.Get(); }

  // Gives an unnamed file the name prefix + "N.tmp" in dir.
  [[nodiscard]] base::Result<void> Name(const std::string& dir, std::string_view prefix);
  // Creates target as a hard link to this file; fails when target exists.
  [[nodiscard]] base::Result<void> LinkTo(const std::string& target) const;
  // Removes the name, if any (errors ignored).
  void RemoveName();
  // Closes the descriptor, once: a failed close is not tried again.
  [[nodiscard]] base::Result<void> Close();

 private:
  FileOps* ops_;
  base::UniqueFd fd_;
  std::string path_;
};

inline constexpr std::string_view kAtomicTempPrefix = ".atomic-";

struct TempOptions {
  // Named unless false and the file system supports unnamed files.
  bool Named = true;
  // Folders created for the file are flushed into their parents.
  bool DurableDirs = false;
  // The name is Prefix, a random decimal number and ".tmp".
  std::string_view Prefix = kAtomicTempPrefix;
};

// Writes data into a new temporary file beside path, flushed and with the
// permission bits perm; a named one comes back closed. Errors name the target
// path: "write tmp for %s: %w", "close tmp for %s: %w". On failure nothing
// is left on disk.
[[nodiscard]] base::Result<TempFile> WriteAtomicTemp(FileOps& ops, const std::string& path,
                                                     std::string_view data, uint32_t perm,
                                                     TempOptions options);

// The folder part of path: "." when it has none, "/" for a file in the root.
std::string DirOf(const std::string& path);

// True for names of the form ".atomic-<decimal>.tmp".
bool IsTempName(std::string_view name);

}  // namespace quillmar::fileutil::detail
