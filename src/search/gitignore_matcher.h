// A compiled set of gitignore pattern lines, answering whether a path
// relative to the repository root is ignored, with git's own rules: the last
// matching line decides, "!" re-includes, a trailing "/" matches directories
// only, and nothing inside an ignored directory can be re-included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::search {

class GitignoreMatcher {
 public:
  // Compiles the lines in order (lowest precedence first). Blank lines and
  // lines starting with "#" are comments; a leading backslash escapes "#"
  // and "!".
  explicit GitignoreMatcher(const std::vector<std::string>& lines);

  // Whether a slash-separated path relative to the repository root is
  // ignored. A trailing "/" presents the path as a directory.
  bool Ignored(std::string_view path) const;
  // The same with the kind given apart from the path.
  bool Ignored(std::string_view path, bool is_dir) const;

  bool Empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::string Glob;
    bool Negated = false;
    bool DirOnly = false;
    bool Basename = false;  // no "/" inside: matched against the last segment
  };
  // 1: excluded, -1: re-included, 0: no line matched.
  int Verdict(std::string_view path, bool is_dir) const;

  std::vector<Pattern> patterns_;
};

// Wildcard matching of one gitignore glob against a slash-separated path:
// "*" and "?" stay within a segment, "**" between slashes spans segments,
// "[...]" is a class and a backslash escapes the next character.
bool GlobMatch(std::string_view glob, std::string_view path);

}  // namespace quillmar::search
