// Lexical path helpers with exact rules (slash-separated, as on Unix), and
// symlink resolution for paths whose tail may not exist yet.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::base {

// The shortest lexically equal path: collapses "//", removes "." elements and
// "x/.." pairs, drops ".." at the root, removes trailing slashes. "" -> ".".
std::string CleanPath(std::string_view path);
// Joins the non-empty elements with "/" and cleans; "" when all are empty.
std::string JoinPath(std::initializer_list<std::string_view> elements);
bool IsAbsPath(std::string_view path);
// Cleaned absolute form, against the current working directory.
[[nodiscard]] Result<std::string> AbsPath(std::string_view path);
// target relative to base (both absolute or both relative), such that
// JoinPath(base, result) == CleanPath(target). Fails when that is impossible.
[[nodiscard]] Result<std::string> RelPath(std::string_view base, std::string_view target);
// True when path is non-empty, relative and stays within its starting point
// lexically (no leading ".." after cleaning).
bool IsLocalPath(std::string_view path);
// True when target equals root or lies below it, lexically after cleaning.
bool IsWithinPath(std::string_view root, std::string_view target);
// All but the last element, cleaned ("a/b" -> "a", "b" -> ".", "/" -> "/").
std::string DirName(std::string_view path);
// The last element ("a/b/" -> "b", "" -> ".", "/" -> "/").
std::string BaseName(std::string_view path);
// The extension of the last element, with its dot ("a.tar.gz" -> ".gz").
std::string ExtName(std::string_view path);

// Resolves every symbolic link of an existing path (realpath), cleaned.
[[nodiscard]] Result<std::string> EvalSymlinks(std::string_view path);
// Resolves the deepest existing ancestor of path through its symbolic links
// and appends the missing tail unchanged: /link/new/file -> /real/new/file.
// The result is absolute and clean.
[[nodiscard]] Result<std::string> ResolveExistingPrefix(std::string_view path);

}  // namespace quillmar::base
