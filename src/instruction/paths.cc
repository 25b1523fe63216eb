#include "instruction/paths.h"

#include <sys/stat.h>

#include "base/path.h"
#include "base/text.h"

namespace quillmar::instruction::detail {

std::string AbsoluteForm(std::string_view path) {
  if (base::TrimSpace(path).empty()) return {};
  base::Result<std::string> absolute = base::AbsPath(path);
  return absolute ? *absolute : base::CleanPath(path);
}

std::string RealForm(std::string_view path) {
  std::string absolute = AbsoluteForm(path);
  if (absolute.empty()) return {};
  base::Result<std::string> real = base::ResolveExistingPrefix(absolute);
  return real ? *real : absolute;
}

bool Within(std::string_view path, std::string_view root) {
  std::string absolute_path = AbsoluteForm(path);
  std::string absolute_root = AbsoluteForm(root);
  if (absolute_path.empty() || absolute_root.empty()) return false;
  base::Result<std::string> relative = base::RelPath(absolute_root, absolute_path);
  if (!relative) return false;
  return *relative != ".." && !relative->starts_with("../");
}

std::string PhysicalIdentity(std::string_view path, bool opened) {
  base::Result<std::string> real = base::EvalSymlinks(path);
  if (real) return AbsoluteForm(*real);
  return opened ? AbsoluteForm(path) : std::string();
}

std::string NearestGitRoot(std::string_view folder) {
  std::string current = AbsoluteForm(folder);
  if (current.empty()) return {};
  while (true) {
    struct stat info;
    if (::lstat(base::JoinPath({current, ".git"}).c_str(), &info) == 0) return current;
    std::string parent = base::DirName(current);
    if (parent == current) return {};
    current = parent;
  }
}

}  // namespace quillmar::instruction::detail
