// The walk ignorer keeps a stack of frames, one per directory with ignore
// rules that contains the entry being tested. Patterns of deeper ignore
// files are rewritten relative to the repository root, so one matcher per
// frame answers for every path below it.
#include "tool/builtin/walk_ignorer.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/path.h"
#include "base/text.h"
#include "fileutil/encoding/transcode.h"
#include "tool/builtin/workspace.h"

namespace quillmar::tool::builtin {
namespace {

std::string AbsClean(std::string_view path) {
  auto abs = base::AbsPath(path);
  if (abs) return *abs;
  return base::CleanPath(path);
}

// The relative slash path from base to target, or "" when none exists.
std::string RelSlash(std::string_view base, std::string_view target) {
  if (base.empty() || target.empty()) return "";
  std::error_code ec;
  auto rel = std::filesystem::path(target).lexically_relative(std::filesystem::path(base));
  if (rel.empty()) return "";
  return rel.generic_string();
}

std::vector<std::string> ReadIgnoreLines(const std::string& path) {
  auto text = fileutil::encoding::ReadFileUtf8(path);
  if (!text) return {};
  std::vector<std::string> lines;
  std::string_view rest = *text;
  while (true) {
    size_t nl = rest.find('\n');
    lines.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string> ReanchorLines(const std::vector<std::string>& lines,
                                       std::string_view rel_dir) {
  std::vector<std::string> out;
  for (std::string_view line : lines) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') continue;
    out.push_back(detail::ReanchorPattern(line, rel_dir));
  }
  return out;
}

// The directories from bottom upwards, stopping before top and before a
// file-system root, outermost first.
std::vector<std::string> AncestorsBetween(const std::string& top, const std::string& bottom) {
  std::vector<std::string> out;
  std::string dir = bottom;
  while (dir != top) {
    std::string parent = base::DirName(dir);
    if (parent == dir) break;
    out.push_back(dir);
    dir = parent;
  }
  return {out.rbegin(), out.rend()};
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "";
}

std::string ExpandHome(const std::string& path) {
  if (path != "~" && !path.starts_with("~/") && !path.starts_with("~\\")) return path;
  std::string home = HomeDir();
  if (home.empty()) return path;
  std::string_view rest = std::string_view(path).substr(1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  return base::JoinPath({home, rest});
}

std::string ConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') return xdg;
  std::string home = HomeDir();
  if (home.empty()) return "";
  return base::JoinPath({home, ".config"});
}

std::vector<std::string> GitConfigPaths() {
  if (const char* global = std::getenv("GIT_CONFIG_GLOBAL"); global != nullptr && *global != '\0') {
    return {global};
  }
  std::vector<std::string> out;
  if (std::string dir = ConfigDir(); !dir.empty())
    out.push_back(base::JoinPath({dir, "git", "config"}));
  if (std::string home = HomeDir(); !home.empty())
    out.push_back(base::JoinPath({home, ".gitconfig"}));
  return out;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool Hidden(std::string_view name) {
  return name.size() >= 2 && name.front() == '.' && name != "..";
}

}  // namespace

namespace detail {

std::string FindRepoRoot(std::string_view path) {
  auto abs = base::AbsPath(path);
  if (!abs) return "";
  std::string dir = *abs;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) dir = base::DirName(dir);
  while (true) {
    struct stat git {};
    if (::lstat(base::JoinPath({dir, ".git"}).c_str(), &git) == 0) return dir;
    std::string parent = base::DirName(dir);
    if (parent == dir) return "";
    dir = parent;
  }
}

std::string ReanchorPattern(std::string_view pattern, std::string_view rel_dir) {
  if (rel_dir.empty() || rel_dir == ".") return std::string(pattern);
  std::string bang;
  if (pattern.starts_with('!')) {
    bang = "!";
    pattern.remove_prefix(1);
  }
  if (pattern.starts_with('\\')) pattern.remove_prefix(1);
  std::string_view body = pattern;
  if (body.ends_with('/')) body.remove_suffix(1);
  bool anchored = pattern.starts_with('/') || body.find('/') != std::string_view::npos;
  if (pattern.starts_with('/')) pattern.remove_prefix(1);
  std::string out = bang + "/" + std::string(rel_dir);
  out += anchored ? "/" : "/**/";
  out += pattern;
  return out;
}

std::string ScanGitConfigExcludes(std::string_view text) {
  bool core = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (raw.size() > 64 * 1024) break;
    std::string_view line = base::TrimSpace(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      while (!line.empty() && (line.front() == '[' || line.front() == ']')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == '[' || line.back() == ']')) line.remove_suffix(1);
      std::string lower = base::ToLower(line);
      std::string_view section = lower;
      section = section.substr(0, section.find(' '));
      core = base::TrimSpace(section) == "core";
      continue;
    }
    if (!core) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!base::EqualFold(base::TrimSpace(line.substr(0, eq)), "excludesfile")) continue;
    std::string_view value = base::TrimSpace(line.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(value);
  }
  return "";
}

std::string GlobalExcludesFile() {
  for (const auto& path : GitConfigPaths()) {
    auto text = fileutil::encoding::ReadFileUtf8(path);
    if (!text) continue;
    std::string value = ScanGitConfigExcludes(*text);
    if (value.empty()) continue;
    value = ExpandHome(value);
    if (Exists(value)) return value;
    break;
  }
  std::string dir = ConfigDir();
  if (dir.empty()) return "";
  std::string file = base::JoinPath({dir, "git", "ignore"});
  return Exists(file) ? file : "";
}

}  // namespace detail

WalkIgnorer::WalkIgnorer(std::string_view root, ReadRules rules)
    : root_(AbsClean(root)), rules_(std::move(rules)) {
  repo_root_ = detail::FindRepoRoot(root_);
  if (repo_root_.empty()) return;
  std::vector<std::string> base_lines;
  if (std::string global = detail::GlobalExcludesFile(); !global.empty()) {
    auto lines = ReanchorLines(ReadIgnoreLines(global), "");
    base_lines.insert(base_lines.end(), lines.begin(), lines.end());
  }
  for (const auto& file : {base::JoinPath({repo_root_, ".git", "info", "exclude"}),
                           base::JoinPath({repo_root_, ".gitignore"})}) {
    auto lines = ReanchorLines(ReadIgnoreLines(file), "");
    base_lines.insert(base_lines.end(), lines.begin(), lines.end());
  }
  Push(repo_root_, {}, base_lines);
  for (const auto& dir : AncestorsBetween(repo_root_, root_)) {
    auto lines = ReanchorLines(ReadIgnoreLines(base::JoinPath({dir, ".gitignore"})),
                               RelSlash(repo_root_, dir));
    Push(dir, TopPatterns(), lines);
  }
  disabled_ = Hidden(base::BaseName(root_)) || Ignored(root_, true);
}

const std::vector<std::string>& WalkIgnorer::TopPatterns() const {
  static const std::vector<std::string> kNone;
  return frames_.empty() ? kNone : frames_.back().Patterns;
}

void WalkIgnorer::Push(const std::string& dir, const std::vector<std::string>& parent,
                       const std::vector<std::string>& lines) {
  if (lines.empty() && dir != repo_root_) return;
  Frame frame;
  frame.Dir = dir;
  frame.Patterns = parent;
  frame.Patterns.insert(frame.Patterns.end(), lines.begin(), lines.end());
  if (!frame.Patterns.empty()) {
    std::string key;
    for (const auto& p : frame.Patterns) {
      key += p;
      key += '\n';
    }
    auto it = compiled_.find(key);
    if (it == compiled_.end()) {
      it = compiled_.emplace(key, std::make_shared<search::GitignoreMatcher>(frame.Patterns)).first;
    }
    frame.Matcher = it->second;
  }
  frames_.push_back(std::move(frame));
}

void WalkIgnorer::Enter(std::string_view dir) {
  if (disabled_) return;
  std::string clean = AbsClean(dir);
  if (clean == root_) return;
  auto lines = ReanchorLines(ReadIgnoreLines(base::JoinPath({clean, ".gitignore"})),
                             RelSlash(repo_root_, clean));
  Push(clean, TopPatterns(), lines);
}

bool WalkIgnorer::Skip(std::string_view path, std::string_view name, bool is_dir) {
  std::string clean = AbsClean(path);
  while (frames_.size() >= 2) {
    const std::string& top = frames_.back().Dir;
    if (clean == top ||
        (clean.starts_with(top) && clean.size() > top.size() && clean[top.size()] == '/')) {
      break;
    }
    frames_.pop_back();
  }
  if (clean == root_ || disabled_) return false;
  if (Hidden(name)) return true;
  if (is_dir) {
    if (SkipWalkDir(root_, clean, name)) return true;
    if (ConfineRead(rules_, clean) == ReadVerdict::kForbidden) return true;
  }
  return Ignored(clean, is_dir);
}

bool WalkIgnorer::Ignored(const std::string& path, bool is_dir) const {
  if (frames_.empty() || !frames_.back().Matcher) return false;
  std::string rel = RelSlash(repo_root_, path);
  if (rel.empty() || rel == "." || rel.starts_with("..")) return false;
  return frames_.back().Matcher->Ignored(rel, is_dir);
}

}  // namespace quillmar::tool::builtin
