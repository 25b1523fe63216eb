// The "ls" tool. A recursive listing is built in one growing text; it stops
// at kListMaxEntries lines or when the call's context ends, so a huge tree
// neither runs unbounded nor builds an answer that would only be trimmed.
#include "tool/builtin/ls.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/json_object_reader.h"
#include "tool/call_arguments.h"

namespace quillmar::tool::builtin {
namespace {

constexpr std::array<std::string_view, 6> kNeverListed = {
    ".git", ".idea", ".vscode", ".DS_Store", "__pycache__", "node_modules"};
constexpr int kMaxSeparators = 50;

struct LsArgs {
  std::string Path;
  bool Recursive = false;
};

base::Result<LsArgs> DecodeArgs(std::string_view args) {
  LsArgs out;
  if (args.empty()) return out;
  base::Result<void> read = ReadCallArgs(args, "args", [&](base::JsonObjectReader& reader) {
    reader.Str("path", out.Path);
    reader.Bool("recursive", out.Recursive);
  });
  if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
  return out;
}

base::Result<std::vector<std::string>> ReadNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::Fail(base::OsErrorFrom("open", dir));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return base::Fail(base::OsErrorFrom("readdirent", dir, err));
  std::sort(names.begin(), names.end());
  return names;
}

base::Error ListError(std::string_view op, const ResolvedPath& path, const base::Error& err) {
  if (path.External) return base::Errorf("{} {}: {}", op, path.DisplayPath, path.ErrorText(err));
  return base::Wrap(err, std::string(op) + " " + path.DisplayPath);
}

class RecursiveList {
 public:
  RecursiveList(const base::Context& ctx, const ReadRules& rules) : ctx_(ctx), rules_(rules) {}

  // false when the listing stopped early (cap or context); an error when a
  // directory could not be read.
  base::Result<bool> Walk(const std::string& dir, const std::string& rel, int depth) {
    auto names = ReadNames(dir);
    if (!names) return base::Fail(names.error());
    for (const auto& name : *names) {
      if (ctx_.Done()) return false;
      std::string full = dir + "/" + name;
      std::string child_rel = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      bool have = ::lstat(full.c_str(), &st) == 0;
      bool is_dir = have && S_ISDIR(st.st_mode);
      if (is_dir) {
        if (std::find(kNeverListed.begin(), kNeverListed.end(), name) != kNeverListed.end()) {
          continue;
        }
        if (ConfineRead(rules_, full) == ReadVerdict::kForbidden) continue;
      }
      if (depth > kMaxSeparators) continue;
      if (lines_ >= kListMaxEntries) {
        truncated_ = true;
        return false;
      }
      out_ += child_rel;
      if (is_dir) {
        out_ += "/\n";
      } else if (have) {
        out_ += "\t" + std::to_string(st.st_size) + "\n";
      } else {
        out_ += "\n";
      }
      ++lines_;
      if (is_dir) {
        auto go = Walk(full, child_rel, depth + 1);
        if (!go || !*go) return go;
      }
    }
    return true;
  }

  std::string& Text() { return out_; }
  bool Truncated() const { return truncated_; }

 private:
  const base::Context& ctx_;
  const ReadRules& rules_;
  std::string out_;
  size_t lines_ = 0;
  bool truncated_ = false;
};

}  // namespace

std::string ListDirTool::Description() const {
  return "List the entries of a directory. Directories are shown with a trailing slash; files "
         "show their byte size. Set recursive=true to list all nested files depth-first (skips "
         ".git/node_modules). Independent directory reads with no data dependency should be "
         "issued in the same round.";
}

std::string ListDirTool::Schema() const {
  return R"js({"type":"object","properties":{)js"
         R"js("path":{"type":"string","description":"Directory path (default \".\")"},)js"
         R"js("recursive":{"type":"boolean","description":"When true, recursively list all nested )js"
         R"js(files (default false)"}}})js";
}

base::Result<std::string> ListDirTool::Execute(const base::Context& ctx,
                                               std::string_view args) const {
  auto decoded = DecodeArgs(args);
  if (!decoded) return base::Fail(decoded.error());
  if (decoded->Path.empty()) decoded->Path = ".";
  ResolvedPath path = ResolveReadablePath(f_.WorkDir, decoded->Path, f_.Paths.get());
  if (ConfineRead(f_.Rules, path.Path) == ReadVerdict::kForbidden) {
    return std::string("(empty directory)");
  }
  if (decoded->Recursive) {
    struct stat st {};
    if (::lstat(path.Path.c_str(), &st) != 0) {
      return base::Fail(ListError("ls -R", path, base::OsErrorFrom("lstat", path.Path)));
    }
    if (!S_ISDIR(st.st_mode)) return std::string("(empty directory tree)");
    RecursiveList list(ctx, f_.Rules);
    auto walked = list.Walk(path.Path, "", 0);
    if (!walked) return base::Fail(ListError("ls -R", path, walked.error()));
    std::string& out = list.Text();
    if (out.empty()) return std::string("(empty directory tree)");
    if (list.Truncated()) {
      out += "... (truncated at " + std::to_string(kListMaxEntries) +
             " entries; list a subdirectory to see more)";
    } else if (ctx.Done()) {
      out += "... (stopped: " + ctx.Err().Message() + ")";
    }
    return std::move(out);
  }
  auto names = ReadNames(path.Path);
  if (!names) return base::Fail(ListError("ls", path, names.error()));
  std::string out;
  for (const auto& name : *names) {
    struct stat st {};
    std::string full = path.Path + "/" + name;
    if (::lstat(full.c_str(), &st) != 0) {
      out += name + "\t-1\n";
    } else if (S_ISDIR(st.st_mode)) {
      out += name + "/\n";
    } else {
      out += name + "\t" + std::to_string(st.st_size) + "\n";
    }
  }
  if (out.empty()) return std::string("(empty directory)");
  return out;
}

ToolPtr ListDirTool::ForWorkspace(const WorkspaceFrame& frame, const Workspace&) const {
  return std::make_shared<ListDirTool>(Fields{frame.WorkDir(), frame.Paths(), frame.Read()});
}

}  // namespace quillmar::tool::builtin
