// Directories named for writing (by the user, a configuration file or a tool
// call) in one canonical form: normalising and displaying them, deciding
// containment, and refusing directories that must never become writable (a
// file-system root, the system's own session and runtime-state locations).
// Writable root sets and the approval flow build on these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmar::sandbox {

struct NormalizedWriteDir {
  std::string Path;     // absolute, symbolic links resolved
  std::string Display;  // "~"-relative when inside the home directory
};

// Trims, refuses globs, expands "~" and "${HOME}", joins a relative directory
// to base (the working directory when base is empty) and resolves it.
[[nodiscard]] base::Result<NormalizedWriteDir> NormalizeWriteDir(std::string_view dir,
                                                                std::string_view base,
                                                                std::string_view home);

struct NormalizedWriteDirs {
  std::vector<std::string> Roots;     // collapsed
  std::vector<std::string> Displays;  // one per root, same order
  bool IncludesHome = false;
};

// NormalizeWriteDir and ValidateWriteDir of each directory; the first error
// ends the operation.
[[nodiscard]] base::Result<NormalizedWriteDirs> NormalizeWriteDirs(
    const std::vector<std::string>& dirs, std::string_view base, std::string_view home,
    std::string_view state_root);

// Refuses a file-system root and the protected state locations.
[[nodiscard]] base::Result<void> ValidateWriteDir(std::string_view dir,
                                                  std::string_view state_root);

// Establishes an approved directory: it must be absolute and written exactly
// as it resolves; it is created (0755) when missing and resolved again
// afterwards so that a directory swapped for a link between the checks is
// refused. Returns the established path.
[[nodiscard]] base::Result<std::string> EnsureWriteDir(std::string_view dir,
                                                       std::string_view state_root);

// "~" / "~/rel" inside the home directory, else the canonical path.
std::string DisplayWritePath(std::string_view path, std::string_view home);
// As DisplayWritePath with "${HOME}" in place of "~", for configuration files.
std::string FormatConfigWritePath(std::string_view path, std::string_view home);

// True when path is root or lies inside it (lexically; nothing is resolved).
bool PathWithin(std::string_view root, std::string_view path);

// Trimmed, cleaned, without duplicates, empty entries, "." and entries that
// lie inside another entry; order of first appearance.
std::vector<std::string> CollapseWriteRoots(const std::vector<std::string>& dirs);

// The trimmed path is made only of "/" and "\" separators; empty text is
// not a root.
bool IsFilesystemRoot(std::string_view path);
// Both resolve to the same directory (letter case ignored).
bool IsHomeDir(std::string_view path, std::string_view home);
// The state root itself, its sessions and projects folders and what lies
// inside them, and the state files directly inside it (letter case ignored).
bool IsProtectedWritePath(std::string_view path, std::string_view state_root);

namespace detail {
// The trimmed path resolved (base::ResolveExistingPrefix), or only cleaned when it cannot
// be; empty for empty text.
std::string CanonicalDir(std::string_view path);
// Trimmed and cleaned, without empty entries, "." and repeats; order kept.
std::vector<std::string> UniqueCleanDirs(const std::vector<std::string>& dirs);
// Equal once cleaned.
bool SameWritePath(std::string_view a, std::string_view b);
// PathWithin with letter case ignored.
bool ProtectedPathWithin(std::string_view root, std::string_view path);
// A state file name (settings, pending crash and metrics reports, desktop-*).
bool IsProtectedStateFile(std::string_view name);
// dir with "${HOME}" and a leading "~" replaced by home; fails when dir uses
// them and home is empty.
[[nodiscard]] base::Result<std::string> ExpandWritePath(std::string_view dir,
                                                        std::string_view home);
}  // namespace detail

}  // namespace quillmar::sandbox
