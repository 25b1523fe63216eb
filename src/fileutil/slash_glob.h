// Matching of slash-separated relative paths against double-star globs, as
// the file-glob tool needs it: "**/*.go" finds Go files at any depth.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::fileutil {

// The path with every backslash turned into "/" and then cleaned lexically:
// repeated separators folded, "." elements dropped, ".." resolved against
// the element before it; an empty path becomes ".".
std::string NormalizeSlashPath(std::string_view path);

// True when pattern matches the whole of path, both normalised first.
// "*" matches within one element, "**" as a whole element matches zero or
// more elements, "?" one character other than "/", "[...]" a class (ranges,
// "!" or "^" negation), "{a,b}" any one alternative. Case-sensitive. A
// pattern starting with "**/" that fails is tried once more without it.
// A malformed pattern matches nothing.
bool MatchSlashGlob(std::string_view path, std::string_view pattern);

}  // namespace quillmar::fileutil
