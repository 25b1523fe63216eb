// Path rules of instruction resolution: absolute and real forms, being
// within a root, the identity of a file, the nearest Git root.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::instruction::detail {

// Empty for a blank path; else absolute against the current folder and
// cleaned (only cleaned when the current folder is unknown).
std::string AbsoluteForm(std::string_view path);

// The absolute form with the links of its deepest existing ancestor
// resolved and the missing rest appended; the absolute form when that
// fails.
std::string RealForm(std::string_view path);

// True when both absolute forms are non-empty and path lies in root or is
// root ("..x" names inside count as inside).
bool Within(std::string_view path, std::string_view root);

// The file's symlink-resolved absolute path; when that fails but the file was
// opened, its absolute form; else empty.
std::string PhysicalIdentity(std::string_view path, bool opened);

// From the absolute form of folder upwards, the first folder with an entry
// named ".git"; empty when none.
std::string NearestGitRoot(std::string_view folder);

}  // namespace quillmar::instruction::detail
