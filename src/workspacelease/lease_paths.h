// Internal to workspacelease: how workspaces and files become identity keys,
// and which lock files in the lease folder stand for them. Every process
// derives the same names from the same paths, which is what lets leases of
// different processes meet on one lock file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmar::workspacelease::detail {

// Stripes per prefix ("tree", "path"): different keys may share a stripe,
// which only makes unrelated writers wait for each other.
inline constexpr unsigned kStripes = 4096;

// The identity of a workspace: its root made absolute and resolved (a
// missing root stays as written), widened to the nearest enclosing folder
// that holds a ".git" entry, so that sessions opened in different folders of
// one repository share one lease. Fails with "workspace root is empty",
// "resolve workspace root: ..." or "canonicalize workspace root: ...".
[[nodiscard]] base::Result<std::string> WorkspaceIdentity(std::string_view root);

// A file named for writing: its identity key and, for status labels, its
// last element in its own letter case.
struct FilePath {
  std::string Key;
  std::string Display;
};
// Fails with "path is empty" or the error of making the path absolute.
[[nodiscard]] base::Result<FilePath> CanonicalFilePath(std::string_view path);

// The identity and each of its ancestor folders, root first.
std::vector<std::string> AncestorDirectories(std::string_view identity);

// Distinct entries, shallower first, then in byte order: the one order in
// which every process takes identity locks.
std::vector<std::string> OrderedRoots(std::vector<std::string> folders);

// root, then each folder on the way down to path, ending with path itself;
// root alone when path does not lie below it.
std::vector<std::string> PathChain(std::string_view root, std::string_view path);

// The stripe number of an identity: the first two bytes of its SHA-256,
// big-endian, modulo kStripes.
unsigned StripeOf(std::string_view identity);

// The lock file of a folder's identity: 64 hex digits of its SHA-256 and
// ".lock".
std::string IdentityLockPath(std::string_view lock_dir, std::string_view identity);
// "<prefix>-<3 hex digits>.lock".
std::string StripeLockPath(std::string_view lock_dir, std::string_view prefix,
                           std::string_view identity);

// True when folder exists and holds an entry named ".git" (not followed if
// it is a link).
bool HasGitEntry(const std::string& folder);

}  // namespace quillmar::workspacelease::detail
