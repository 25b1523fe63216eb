#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/path.h"
#include "sandbox/confinement_steps.h"
#include "sandbox/write_path.h"

namespace quillmar::sandbox::detail {
namespace {

namespace fs = std::filesystem;

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return std::string(base::TrimAsciiSpace(line));
}

std::string Resolve(const std::string& base_dir, const std::string& path) {
  std::string joined = base::IsAbsPath(path) ? path : base::JoinPath({base_dir, path});
  base::Result<std::string> real = base::EvalSymlinks(joined);
  return real ? *real : base::CleanPath(joined);
}

// The repository whose work tree holds dir: its git folder and the folder
// its hooks and configuration live in (they differ for a linked work tree).
struct Repository {
  std::string WorkTree;
  std::string GitDir;
  std::string CommonDir;
};

std::optional<Repository> EnclosingRepository(const std::string& dir) {
  std::string current = dir;
  while (true) {
    std::string dot_git = base::JoinPath({current, ".git"});
    std::error_code ec;
    fs::file_status status = fs::symlink_status(dot_git, ec);
    if (!ec && fs::is_directory(status)) {
      std::string git_dir = Resolve(current, ".git");
      return Repository{current, git_dir, git_dir};
    }
    if (!ec && fs::is_regular_file(status)) {
      std::string line = FirstLine(dot_git);
      if (line.starts_with("gitdir:")) {
        std::string git_dir = Resolve(current, std::string(base::TrimAsciiSpace(line.substr(7))));
        std::string common = FirstLine(base::JoinPath({git_dir, "commondir"}));
        return Repository{current, git_dir, common.empty() ? git_dir : Resolve(git_dir, common)};
      }
    }
    std::string parent = base::DirName(current);
    if (parent == current) return std::nullopt;
    current = parent;
  }
}

// core.hooksPath of a configuration file, when it sets one.
std::optional<std::string> HooksPath(const std::string& config) {
  std::ifstream in(config);
  std::string line;
  std::string section;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    std::string_view text = base::TrimAsciiSpace(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text[0] == '[') {
      section = base::AsciiLower(text.substr(1, text.find(']') - 1));
      continue;
    }
    size_t eq = text.find('=');
    if (section != "core" || eq == std::string_view::npos) continue;
    if (base::AsciiLower(base::TrimAsciiSpace(text.substr(0, eq))) != "hookspath") continue;
    std::string value(base::TrimAsciiSpace(text.substr(eq + 1)));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    found = value;
  }
  return found;
}

bool InsideAny(const std::vector<std::string>& roots, const std::string& path) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return PathWithin(root, path); });
}

void AddRepository(const Repository& repo, GitControl* out) {
  // The git folders and the work tree's ".git" entry stay where they are:
  // renamed away and replaced by a copy, they would take their protection
  // with them.
  out->Pinned.push_back(base::JoinPath({repo.WorkTree, ".git"}));
  out->Pinned.push_back(repo.GitDir);
  out->Pinned.push_back(repo.CommonDir);
  std::vector<std::string> git_dirs = {repo.CommonDir};
  std::error_code ec;
  for (const fs::directory_entry& module :
       fs::directory_iterator(base::JoinPath({repo.CommonDir, "modules"}), ec)) {
    if (module.is_directory(ec)) git_dirs.push_back(module.path().string());
  }
  for (const std::string& git_dir : git_dirs) {
    std::string hooks = base::JoinPath({git_dir, "hooks"});
    fs::create_directories(hooks, ec);
    out->ReadOnly.push_back(hooks);
    std::string config = base::JoinPath({git_dir, "config"});
    out->ReadOnly.push_back(config);
    out->ReadOnly.push_back(base::JoinPath({git_dir, "config.worktree"}));
    if (std::optional<std::string> custom = HooksPath(config); custom && !custom->empty()) {
      if (custom->starts_with("~")) continue;  // in the home folder, outside the write roots
      out->ReadOnly.push_back(Resolve(repo.WorkTree, *custom));
    }
  }
  if (repo.GitDir != repo.CommonDir) {
    out->ReadOnly.push_back(base::JoinPath({repo.GitDir, "config.worktree"}));
  }
}

}  // namespace

GitControl GitControlPaths(const std::vector<std::string>& write_roots) {
  GitControl found;
  for (const std::string& root : write_roots) {
    std::optional<Repository> repo = EnclosingRepository(root);
    if (repo && InsideAny(write_roots, repo->CommonDir)) AddRepository(*repo, &found);
  }
  // Only what exists inside a write root needs it: the rest is read-only.
  auto keep = [&write_roots](const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& path : paths) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !InsideAny(write_roots, path)) continue;
      if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    }
    return out;
  };
  return {keep(found.Pinned), keep(found.ReadOnly)};
}

}  // namespace quillmar::sandbox::detail
