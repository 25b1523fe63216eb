// What the native search walk passes over: hidden entries, the directory
// skip set, forbidden directories and whatever git's ignore files exclude
// (the global excludes file, the repository's info/exclude and every
// .gitignore from the repository root down). One ignorer serves one walk.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/gitignore_matcher.h"
#include "tool/builtin/confine.h"

namespace quillmar::tool::builtin {

class WalkIgnorer {
 public:
  // An ignorer for a walk that starts at root; rules decide which
  // directories are forbidden.
  WalkIgnorer(std::string_view root, ReadRules rules);

  // Whether the entry at path (base name name) is passed over: a skipped
  // directory is not entered, a skipped file is not read. Asked for every
  // entry of the walk, the root included, in depth-first order.
  bool Skip(std::string_view path, std::string_view name, bool is_dir);
  // Called for every directory Skip let through, before its entries: takes
  // in the directory's own .gitignore.
  void Enter(std::string_view dir);

  const std::string& RepoRoot() const { return repo_root_; }
  bool Disabled() const { return disabled_; }

 private:
  struct Frame {
    std::string Dir;
    std::vector<std::string> Patterns;
    std::shared_ptr<const search::GitignoreMatcher> Matcher;
  };
  void Push(const std::string& dir, const std::vector<std::string>& parent,
            const std::vector<std::string>& lines);
  bool Ignored(const std::string& path, bool is_dir) const;
  const std::vector<std::string>& TopPatterns() const;

  std::string root_;
  std::string repo_root_;
  bool disabled_ = false;
  std::vector<Frame> frames_;
  std::map<std::string, std::shared_ptr<const search::GitignoreMatcher>, std::less<>> compiled_;
  ReadRules rules_;
};

namespace detail {
// The repository root holding path (the first directory upwards with a
// ".git" entry), or "".
std::string FindRepoRoot(std::string_view path);
// A pattern of the ignore file in rel_dir (relative to the repository root)
// rewritten to match paths relative to the repository root.
std::string ReanchorPattern(std::string_view pattern, std::string_view rel_dir);
// The "excludesfile" of the core section of a git configuration text.
std::string ScanGitConfigExcludes(std::string_view text);
// The user's global excludes file, or "" when there is none.
std::string GlobalExcludesFile();
}  // namespace detail

}  // namespace quillmar::tool::builtin
