#include "workspace/git_control.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "base/ascii.h"
#include "base/path.h"
#include "base/text.h"
#include "workspace/real_path.h"

namespace quillmar::workspace {
namespace {

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A git folder holds HEAD and objects (a new one may lack both, but then
// it is found by its ".git" name).
bool GitFolder(const std::string& dir) {
  return IsFile(base::JoinPath({dir, "HEAD"})) && IsDir(base::JoinPath({dir, "objects"}));
}

// What rel (a path inside a git folder, "" for the folder itself) is.
std::optional<std::string> InsideGitFolder(std::string_view rel) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    parts.push_back(rel.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  if (parts[0] == "hooks") return "git hook";
  if (parts[0] == "modules") return "git folder of a submodule";
  if (parts.size() == 1) {
    if (parts[0] == "config" || parts[0] == "config.worktree") return "git configuration";
    if (parts[0] == "commondir") return "git common-folder pointer";
  }
  if (parts.size() == 2 && parts[0] == "info" && parts[1] == "attributes") {
    return "git attributes file";
  }
  if (parts.size() == 3 && parts[0] == "worktrees") {
    if (parts[2] == "config.worktree") return "git configuration";
    if (parts[2] == "commondir") return "git common-folder pointer";
  }
  return std::nullopt;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return std::string(base::TrimAsciiSpace(line));
}

// core.hooksPath of a git configuration file, when it sets one.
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

// The git folder named by a work tree's ".git" entry (a folder, or a file
// with a "gitdir:" line), with its common folder; empty when there is none.
struct GitFolders {
  std::string Own;
  std::string Common;
};
GitFolders FoldersOf(const std::string& work_tree) {
  std::string dot_git = base::JoinPath({work_tree, ".git"});
  GitFolders out;
  if (IsDir(dot_git)) {
    out.Own = dot_git;
  } else if (IsFile(dot_git)) {
    std::string line = FirstLine(dot_git);
    if (!line.starts_with("gitdir:")) return out;
    std::string dir(base::TrimAsciiSpace(std::string_view(line).substr(7)));
    out.Own = base::IsAbsPath(dir) ? base::CleanPath(dir) : base::JoinPath({work_tree, dir});
  } else {
    return out;
  }
  out.Common = out.Own;
  std::string common = FirstLine(base::JoinPath({out.Own, "commondir"}));
  if (!common.empty()) {
    out.Common =
        base::IsAbsPath(common) ? base::CleanPath(common) : base::JoinPath({out.Own, common});
  }
  return out;
}

}  // namespace

std::optional<std::string> GitControlFile(std::string_view real_path) {
  const std::string real = base::CleanPath(real_path);
  if (base::BaseName(real) == ".git") return "git folder pointer";
  // Nearest first: the innermost git folder or work tree decides.
  for (std::string dir = base::DirName(real);; dir = base::DirName(dir)) {
    const std::string rel = *base::RelPath(dir, real);
    if (base::BaseName(dir) == ".git" || GitFolder(dir)) {
      if (auto what = InsideGitFolder(rel)) return what;
    }
    GitFolders git = FoldersOf(dir);
    if (!git.Own.empty()) {
      for (const std::string& folder : {git.Common, git.Own}) {
        auto hooks = HooksPath(base::JoinPath({folder, "config"}));
        if (!hooks || hooks->empty() || hooks->starts_with("~")) continue;
        std::string hooks_dir =
            base::IsAbsPath(*hooks) ? base::CleanPath(*hooks) : base::JoinPath({dir, *hooks});
        if (Within(hooks_dir, real)) return "git hook";
      }
      break;  // the enclosing repository is found; nothing above it governs this file
    }
    if (dir == "/") break;
  }
  return std::nullopt;
}

std::string GitControlRefusal(std::string_view path, std::string_view what) {
  return fmt::format(
      "blocked: path {} is a {}; git runs or obeys it on a later git command, so the file "
      "tools may read it but not change it. Ask the user to edit it themselves",
      base::Quote(path), what);
}

}  // namespace quillmar::workspace
