#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/path.h"
#include "base/unique_fd.h"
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

// Whether path is a directory itself, not a link to one.
bool IsRealDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The repository whose work tree holds dir: its git folder and the folder
// its hooks and configuration live in (they differ for a linked work tree).
struct Repository {
  std::string WorkTree;
  std::string GitDir;
  std::string CommonDir;
};

// The common folder of a git folder: git follows a "commondir" file in any
// git folder, whether the work tree's ".git" is a folder or a file.
std::string CommonDirOf(const std::string& git_dir) {
  std::string common = FirstLine(base::JoinPath({git_dir, "commondir"}));
  return common.empty() ? git_dir : Resolve(git_dir, common);
}

std::optional<Repository> EnclosingRepository(const std::string& dir) {
  std::string current = dir;
  while (true) {
    std::string dot_git = base::JoinPath({current, ".git"});
    std::error_code ec;
    fs::file_status status = fs::symlink_status(dot_git, ec);
    if (!ec && fs::is_directory(status)) {
      std::string git_dir = Resolve(current, ".git");
      return Repository{current, git_dir, CommonDirOf(git_dir)};
    }
    if (!ec && fs::is_regular_file(status)) {
      std::string line = FirstLine(dot_git);
      if (line.starts_with("gitdir:")) {
        std::string git_dir = Resolve(current, std::string(base::TrimAsciiSpace(line.substr(7))));
        return Repository{current, git_dir, CommonDirOf(git_dir)};
      }
    }
    std::string parent = base::DirName(current);
    if (parent == current) return std::nullopt;
    current = parent;
  }
}

// The last value of section.key in a configuration file (section and key
// without letter case), when it sets one.
std::optional<std::string> ConfigValue(const std::string& config, std::string_view wanted_section,
                                       std::string_view wanted_key) {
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
    if (section != wanted_section || eq == std::string_view::npos) continue;
    if (base::AsciiLower(base::TrimAsciiSpace(text.substr(0, eq))) != wanted_key) continue;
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

// Creates dir/name as a folder, following no link: dir is opened without
// following one, and a name that exists already (a planted link among
// them) is left as it is.
void CreateFolderIn(const std::string& dir, const char* name) {
  base::UniqueFd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Valid()) (void)::mkdirat(fd.Get(), name, 0755);
}

class GitControlFinder {
 public:
  explicit GitControlFinder(const std::vector<std::string>& write_roots) : roots_(write_roots) {}

  void AddRepository(Repository repo) {
    // git writes a "commondir" file only into the folder of a linked work
    // tree, never into a work tree's ".git" folder: one there was planted
    // by a command that was killed before it could be removed.
    if (std::string dot_git = base::JoinPath({repo.WorkTree, ".git"});
        IsRealDirectory(dot_git) && InsideAny(roots_, dot_git) && repo.CommonDir != repo.GitDir) {
      RemoveNewControlFiles({base::JoinPath({dot_git, "commondir"})});
      repo.CommonDir = repo.GitDir;
    }
    // The work tree's ".git" entry and the git folders stay where they are:
    // renamed away and replaced by a copy, they would take their protection
    // with them. A ".git" file says where git finds everything else.
    std::string dot_git = base::JoinPath({repo.WorkTree, ".git"});
    out_.Known.push_back(dot_git);
    out_.Pinned.push_back(dot_git);
    if (!IsRealDirectory(dot_git)) out_.ReadOnly.push_back(dot_git);
    AddGitDir(repo.CommonDir, repo.WorkTree, true);
    AddGitDir(repo.GitDir, repo.WorkTree, repo.GitDir == repo.CommonDir);
    AddLinkedWorkTrees(repo.CommonDir);
    AddSubmodules(base::JoinPath({repo.CommonDir, "modules"}));
  }

  // A bare repository: its git folder is all there is.
  void AddBare(const std::string& git_dir) {
    out_.Pinned.push_back(git_dir);
    AddGitDir(git_dir, git_dir, true);
    AddSubmodules(base::JoinPath({git_dir, "modules"}));
  }

  GitControl Result() && {
    out_.Known.insert(out_.Known.end(), seen_.begin(), seen_.end());
    return std::move(out_);
  }

 private:
  // The files of one git folder that make git run programs or look
  // elsewhere for them. A common folder (a repository's or a submodule's)
  // holds hooks, configuration, info and submodules; the folder of a linked
  // work tree only what points back to it and its own configuration.
  void AddGitDir(const std::string& git_dir, const std::string& work_tree, bool common) {
    if (std::find(seen_.begin(), seen_.end(), git_dir) != seen_.end()) return;
    seen_.push_back(git_dir);
    if (!IsRealDirectory(git_dir)) return;
    out_.Pinned.push_back(git_dir);
    std::vector<const char*> names = {"config.worktree", "commondir", "gitdir"};
    if (common) {
      // A missing hooks or info folder is created, so that it can be made
      // read-only: otherwise the command could create and fill it.
      if (InsideAny(roots_, git_dir)) {
        CreateFolderIn(git_dir, "hooks");
        CreateFolderIn(git_dir, "info");
      }
      names.insert(names.begin(), {"hooks", "info", "modules", "config"});
    }
    for (const char* name : names) out_.ReadOnly.push_back(base::JoinPath({git_dir, name}));
    // Control files git would honour if they appeared: the confinement
    // entry removes new ones when the command ends.
    for (const char* name : {"commondir", "config.worktree"}) {
      std::string path = base::JoinPath({git_dir, name});
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) out_.Absent.push_back(path);
    }
    if (!common) return;
    std::string config = base::JoinPath({git_dir, "config"});
    if (std::optional<std::string> custom = ConfigValue(config, "core", "hookspath");
        custom && !custom->empty() && !custom->starts_with("~")) {
      // In the home folder ("~"), outside the write roots, it is read-only.
      out_.ReadOnly.push_back(Resolve(work_tree, *custom));
    }
  }

  // Linked work trees: each one's ".git" file, named by the "gitdir" file
  // of its folder below worktrees/.
  void AddLinkedWorkTrees(const std::string& common_dir) {
    std::error_code ec;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(base::JoinPath({common_dir, "worktrees"}), ec)) {
      std::string git_dir = entry.path().string();
      if (!IsRealDirectory(git_dir)) continue;
      std::string dot_git = FirstLine(base::JoinPath({git_dir, "gitdir"}));
      std::string work_tree = dot_git.empty() ? std::string() : base::DirName(dot_git);
      AddGitDir(git_dir, work_tree, false);
      if (!dot_git.empty()) {
        out_.Pinned.push_back(dot_git);
        out_.ReadOnly.push_back(dot_git);
      }
    }
  }

  // Submodules' git folders below modules/ (their names may hold slashes,
  // and they hold submodules of their own), each with its work tree's
  // ".git" file.
  void AddSubmodules(const std::string& dir) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
      std::string path = entry.path().string();
      if (!IsRealDirectory(path)) continue;
      struct stat head {};
      if (::lstat(base::JoinPath({path, "HEAD"}).c_str(), &head) != 0) {
        AddSubmodules(path);
        continue;
      }
      std::optional<std::string> work_tree =
          ConfigValue(base::JoinPath({path, "config"}), "core", "worktree");
      std::string tree = work_tree ? Resolve(path, *work_tree) : std::string();
      AddGitDir(path, tree, true);
      if (!tree.empty()) {
        std::string dot_git = base::JoinPath({tree, ".git"});
        out_.Pinned.push_back(dot_git);
        if (!IsRealDirectory(dot_git)) out_.ReadOnly.push_back(dot_git);
      }
      AddSubmodules(base::JoinPath({path, "modules"}));
    }
  }

  const std::vector<std::string>& roots_;
  std::vector<std::string> seen_;
  GitControl out_;
};

// Whether dir holds what git looks for in a git folder.
bool LooksLikeGitDir(const std::string& dir) {
  struct stat st {};
  auto is = [&](const char* name, mode_t type) {
    return ::lstat(base::JoinPath({dir, name}).c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
  };
  return is("HEAD", S_IFREG) && is("objects", S_IFDIR) && is("refs", S_IFDIR);
}

// The repositories below root: work trees (folders other than root holding
// a ".git" entry, nested clones, repositories of other tools) and bare git
// folders (root included), found breadth first without following links.
// The walk is bounded so that a huge tree costs every command little;
// folders of installed packages and git folders themselves are not
// searched.
struct Repositories {
  std::vector<std::string> WorkTrees;
  std::vector<std::string> GitDirs;
};

Repositories RepositoriesBelow(const std::string& root) {
  constexpr int kMaxDepth = 6;
  constexpr size_t kMaxFolders = 10000;
  Repositories found;
  std::vector<std::string> level = {root};
  size_t visited = 0;
  for (int depth = 0; depth <= kMaxDepth && !level.empty(); ++depth) {
    std::vector<std::string> next;
    for (const std::string& dir : level) {
      if (++visited > kMaxFolders) return found;
      if (LooksLikeGitDir(dir)) {
        found.GitDirs.push_back(dir);
        continue;
      }
      std::error_code ec;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == ".git") {
          if (dir != root) found.WorkTrees.push_back(dir);
          continue;
        }
        if (name == "node_modules" || !it->is_directory(ec) || it->is_symlink(ec)) continue;
        next.push_back(it->path().string());
      }
    }
    level = std::move(next);
  }
  return found;
}

// Removes dir/name whatever it is, following no link.
void RemoveEntryIn(int dir, const std::string& dir_path, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    (void)::unlinkat(dir, name.c_str(), 0);
    return;
  }
  // remove_all follows no link below the folder either.
  std::error_code ignored;
  fs::remove_all(base::JoinPath({dir_path, name}), ignored);
}

std::vector<std::string> NamesIn(int dir) {
  std::vector<std::string> names;
  int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return names;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return names;
  }
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

std::optional<std::string> ReadRegularFileIn(int dir, const char* name) {
  base::UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buffer[8192];
  ssize_t n = 0;
  while ((n = ::read(fd.Get(), buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Replaces dir/name with text through a new file renamed over it.
void ReplaceFileIn(int dir, const char* name, const std::string& text) {
  constexpr const char* kTemp = "config.disarmed.tmp";
  (void)::unlinkat(dir, kTemp, 0);
  base::UniqueFd fd(
      ::openat(dir, kTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.Valid()) {
    (void)::unlinkat(dir, name, 0);
    return;
  }
  bool written = ::write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!written || ::renameat(dir, kTemp, dir, name) != 0) {
    (void)::unlinkat(dir, kTemp, 0);
    (void)::unlinkat(dir, name, 0);
  }
}

// Leaves a git folder the command made with nothing that names a program:
// hooks other than git's samples go, the configuration keeps its harmless
// keys, and the same holds for its submodules' and linked work trees'
// folders.
void DisarmGitDir(const std::string& git_dir, int depth) {
  base::UniqueFd dir(::open(git_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.Valid() || depth > 8) return;
  const std::string hooks_path = base::JoinPath({git_dir, "hooks"});
  if (base::UniqueFd hooks(
          ::openat(dir.Get(), "hooks", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      hooks.Valid()) {
    for (const std::string& name : NamesIn(hooks.Get())) {
      struct stat st {};
      bool sample = name.ends_with(".sample") &&
                    ::fstatat(hooks.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode);
      if (!sample) RemoveEntryIn(hooks.Get(), hooks_path, name);
    }
  } else {
    RemoveEntryIn(dir.Get(), git_dir, "hooks");
  }
  if (std::optional<std::string> config = ReadRegularFileIn(dir.Get(), "config")) {
    std::string harmless = HarmlessGitConfig(*config);
    if (harmless != *config) ReplaceFileIn(dir.Get(), "config", harmless);
  } else {
    RemoveEntryIn(dir.Get(), git_dir, "config");
  }
  RemoveEntryIn(dir.Get(), git_dir, "config.worktree");
  for (const char* below : {"modules", "worktrees"}) {
    std::string folder = base::JoinPath({git_dir, below});
    if (!IsRealDirectory(folder)) continue;
    // Submodule names may hold slashes: a folder without HEAD holds more.
    std::vector<std::string> pending = {folder};
    while (!pending.empty()) {
      std::string at = std::move(pending.back());
      pending.pop_back();
      std::error_code ec;
      for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
        std::string path = it->path().string();
        if (!IsRealDirectory(path)) continue;
        struct stat head {};
        if (::lstat(base::JoinPath({path, "HEAD"}).c_str(), &head) == 0) {
          DisarmGitDir(path, depth + 1);
        } else if (std::string_view(below) == "modules" && pending.size() < 1000) {
          pending.push_back(path);
        }
      }
    }
  }
}

}  // namespace

std::string HarmlessGitConfig(std::string_view text) {
  static constexpr std::string_view kKept[] = {
      "core.repositoryformatversion", "core.filemode", "core.bare", "core.logallrefupdates",
      "core.ignorecase", "core.precomposeunicode", "core.symlinks", "core.autocrlf", "core.eol",
      "core.quotepath", "remote.url", "remote.pushurl", "remote.fetch", "remote.push",
      "remote.tagopt", "remote.prune", "branch.remote", "branch.merge", "branch.rebase",
      "extensions.objectformat", "extensions.refstorage", "user.name", "user.email"};
  std::string out;
  std::string section;         // lower case, without its subsection
  std::string header;          // the header line as written, up to its "]"
  bool header_written = false;
  bool continued = false;      // the line before ended in a backslash
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    bool was_continued = continued;
    continued = line.ends_with('\\');
    if (was_continued) continue;
    std::string_view body = base::TrimAsciiSpace(line);
    if (body.empty() || body[0] == '#' || body[0] == ';') continue;
    if (body[0] == '[') {
      // [name] or [name "subsection"] or the older [name.subsection]; a
      // key after the "]" on the same line is dropped.
      size_t name_end = body.find_first_of(" \t\".]", 1);
      size_t close = std::string_view::npos;
      if (name_end != std::string_view::npos && body[name_end] == ']') {
        close = name_end;
      } else if (name_end != std::string_view::npos) {
        bool quoted = false;
        for (size_t i = name_end; i < body.size(); ++i) {
          if (quoted && body[i] == '\\') {
            ++i;
          } else if (body[i] == '"') {
            quoted = !quoted;
          } else if (!quoted && body[i] == ']') {
            close = i;
            break;
          }
        }
      }
      section = close == std::string_view::npos ? std::string()
                                                  : base::AsciiLower(body.substr(1, name_end - 1));
      section = section.substr(0, section.find('.'));
      header = close == std::string_view::npos ? std::string() : std::string(body.substr(0, close + 1));
      header_written = false;
      continue;
    }
    if (section.empty()) continue;
    size_t key_end = body.find_first_of(" \t=#;");
    std::string key = section + "." + base::AsciiLower(body.substr(0, key_end));
    if (std::find(std::begin(kKept), std::end(kKept), key) == std::end(kKept) || continued) {
      continue;
    }
    if (!header_written) {
      out += header;
      out += '\n';
      header_written = true;
    }
    out += '\t';
    out += body;
    out += '\n';
  }
  return out;
}

GitControl GitControlPaths(const std::vector<std::string>& write_roots) {
  GitControlFinder finder(write_roots);
  for (const std::string& root : write_roots) {
    // Whether the repository's common folder lies inside a write root or
    // not, what of it does is protected here.
    if (std::optional<Repository> repo = EnclosingRepository(root)) finder.AddRepository(*repo);
    Repositories below = RepositoriesBelow(root);
    for (const std::string& work_tree : below.WorkTrees) {
      if (std::optional<Repository> repo = EnclosingRepository(work_tree)) {
        finder.AddRepository(*repo);
      }
    }
    for (const std::string& git_dir : below.GitDirs) finder.AddBare(git_dir);
  }
  GitControl found = std::move(finder).Result();
  // Only what exists inside a write root needs it: the rest is read-only.
  auto keep = [&write_roots](const std::vector<std::string>& paths, bool exists) {
    std::vector<std::string> out;
    for (const std::string& path : paths) {
      struct stat st {};
      if ((::lstat(path.c_str(), &st) == 0) != exists || !InsideAny(write_roots, path)) continue;
      if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    }
    return out;
  };
  return {keep(found.Pinned, true), keep(found.ReadOnly, true), keep(found.Absent, false),
          std::move(found.Known)};
}

void DisarmNewRepositories(const std::vector<std::string>& write_roots,
                           const std::vector<std::string>& known) {
  std::vector<std::string> done = known;
  auto disarm = [&](const std::string& git_dir) {
    if (git_dir.empty() || !InsideAny(write_roots, git_dir)) return;
    if (std::find(done.begin(), done.end(), git_dir) != done.end()) return;
    done.push_back(git_dir);
    DisarmGitDir(git_dir, 0);
  };
  for (const std::string& root : write_roots) {
    Repositories below = RepositoriesBelow(root);
    below.WorkTrees.push_back(root);
    for (const std::string& work_tree : below.WorkTrees) {
      std::string dot_git = base::JoinPath({work_tree, ".git"});
      if (std::find(known.begin(), known.end(), dot_git) != known.end()) continue;
      struct stat st {};
      if (::lstat(dot_git.c_str(), &st) != 0) continue;
      // git follows a ".git" link, which only a planted repository has.
      if (S_ISLNK(st.st_mode)) {
        RemoveNewControlFiles({dot_git});
        continue;
      }
      std::string git_dir;
      if (S_ISDIR(st.st_mode)) {
        git_dir = Resolve(work_tree, ".git");
      } else if (std::string line = FirstLine(dot_git); line.starts_with("gitdir:")) {
        git_dir = Resolve(work_tree, std::string(base::TrimAsciiSpace(line.substr(7))));
      }
      if (git_dir.empty()) continue;
      disarm(git_dir);
      disarm(CommonDirOf(git_dir));
    }
    for (const std::string& git_dir : below.GitDirs) {
      disarm(git_dir);
      disarm(CommonDirOf(git_dir));
    }
  }
}

void RemoveNewControlFiles(const std::vector<std::string>& absent) {
  for (const std::string& path : absent) {
    base::UniqueFd dir(
        ::open(base::DirName(path).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid()) continue;
    std::string name = base::BaseName(path);
    struct stat st {};
    if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    (void)::unlinkat(dir.Get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
  }
}

}  // namespace quillmar::sandbox::detail
