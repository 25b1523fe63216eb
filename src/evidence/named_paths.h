// Path mentions in free text: the files and folders that a task text names,
// split into folder hints and file names, and whether a path lies under one
// of them. The delegation audit counts with it how much of a child's work
// stayed inside what its parent named. Pure functions; every returned path
// is in the comparison form of NormalizePath.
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

// A character that ends a path mention in free text (white space, quotes,
// brackets, commas, ...).
bool NamedPathBreak(char c);
// The path a token of free text names, in comparison form: a leading "@",
// trailing punctuation and a ":line" reference removed; "" for URLs and for
// words that neither hold a slash nor end in a file extension.
std::string NamedPathToken(std::string_view token);
// The text without trailing ":12" or ":12-20" line references.
std::string_view TrimLineRef(std::string_view text);
// The text ends in a dot and one to five ASCII letters or digits, with at
// least two characters before the dot.
bool HasFileExtension(std::string_view text);
// "/" + the path's segments in slash form + "/", or "" for no segments.
std::string NamedPathSegments(std::string_view path);

}  // namespace quillmar::evidence
