// Path mentions in free text: the files and folders that a task text names,
// split into folder hints and file names, and whether a path lies under one
// of them. The delegation audit counts with it how much of a child's work
// stayed inside what its parent named. Pure functions; every returned path
// is in the comparison form of normalizePath.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::evidence {

// The distinct paths the text names, sorted in ascending byte order.
std::vector<std::string> NamedPaths(std::string_view text);
// (paths whose last element has no file extension, paths whose last element
// has one), each in input order.
std::pair<std::vector<std::string>, std::vector<std::string>> SplitNamedPaths(
    const std::vector<std::string>& paths);
// Whether the path lies under or at one of the named paths, matched as a
// contiguous run of whole segments anywhere in the path.
bool UnderNamedPath(const std::vector<std::string>& named, std::string_view path);

bool NamedPathBreak(char c);
std::string NamedPathToken(std::string_view token);
std::string_view TrimLineRef(std::string_view text);
bool HasFileExtension(std::string_view text);
// "/" + the path's segments in slash form + "/", or "" for no segments.
std::string NamedPathSegments(std::string_view path);

}  // namespace quillmar::evidence
