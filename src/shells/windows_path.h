// Lexical Windows path operations, so that the shell discovery for Windows
// runs (and is tested) as plain logic on any host.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quillmar::shells::detail {

// "C:" or "\\server\share" at the front of path, else "".
std::string WindowsVolumeName(std::string_view path);
// The shortest equal path with "\" separators, "." and ".." resolved.
std::string CleanWindowsPath(std::string_view path);
// Non-empty elements joined with "\" and cleaned.
std::string JoinWindowsPath(std::initializer_list<std::string_view> elements);

// The text after the last "/" or "\" (the whole path when there is none).
std::string_view PathFileName(std::string_view path);
// The text before the last "/" or "\", "." when there is none.
std::string_view PathDirPart(std::string_view path);

}  // namespace quillmar::shells::detail
