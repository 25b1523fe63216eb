// File operations confined beneath a directory: every path is opened
// relative to a descriptor of that directory and no element may be a
// symbolic link or "..", so a directory swapped for a link after a check,
// or a link planted in a path, can never carry a write or a read outside.
// Uses openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel
// offers it, else a walk of single-element openat calls with O_NOFOLLOW.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quillmar::workspace {

// The directory rel (relative, local) below root, opened without following
// any link; rel "." is root itself. With create set, missing directories
// are made (0755) on the way, each beneath the one before.
[[nodiscard]] base::Result<base::UniqueFd> OpenDirBeneath(const std::string& root,
                                                          std::string_view rel, bool create);

// The regular file rel below root, opened for reading without following any
// link and without blocking: a FIFO, socket or device is refused with
// "not a regular file" instead of hanging the reader.
[[nodiscard]] base::Result<base::UniqueFd> OpenRegularFileBeneath(const std::string& root,
                                                                  std::string_view rel);

// Replaces the file rel below root with data, atomically: the bytes go to a
// new temporary file in the same directory, which is renamed over the entry.
// An existing file keeps its permission bits (new_perm applies to a new
// file); the entry itself is replaced, so another hard link to the old file,
// wherever it lies, keeps the old content. An entry that is a symbolic link,
// a directory or anything but a regular file is refused. Missing
// directories are created when create_dirs is set.
[[nodiscard]] base::Result<void> ReplaceFileBeneath(const std::string& root, std::string_view rel,
                                                    std::string_view data, uint32_t new_perm,
                                                    bool create_dirs);

// The folder name directly below dir, opened as an O_PATH descriptor without
// following a link; -1 with errno set on failure (ELOOP, ENOTDIR or EXDEV
// when name is a link or no folder).
int OpenChildDir(int dir, const std::string& name);

// The regular file name directly in the folder dir, opened for reading as
// OpenRegularFileBeneath does. shown names it in messages.
[[nodiscard]] base::Result<base::UniqueFd> OpenRegularFileAt(int dir, const std::string& name,
                                                             const std::string& shown);

// Replaces the entry name of the folder dir with data as ReplaceFileBeneath
// does (a new temporary file renamed over it; an existing file keeps its
// permission bits; a link, folder or other non-regular entry is refused).
[[nodiscard]] base::Result<void> ReplaceFileAt(int dir, const std::string& name,
                                               const std::string& shown, std::string_view data,
                                               uint32_t new_perm);

namespace detail {
// Whether the running kernel offers openat2 (probed once).
bool HaveOpenat2();
// Forces the openat walk even where openat2 exists (tests of the fallback).
void ForceOpenatWalkForTesting(bool on);
}  // namespace detail

}  // namespace quillmar::workspace
