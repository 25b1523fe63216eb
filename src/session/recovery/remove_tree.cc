#include "session/recovery/remove_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace quillmar::session::recovery {

base::Result<void> RemoveTree(fileutil::FileOps& ops, const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return base::Fail(base::OsErrorFrom("stat", path));
  }
  if (!S_ISDIR(info.st_mode)) {
    if (ops.Unlink(path) != 0 && errno != ENOENT) {
      return base::Fail(base::OsErrorFrom("remove", path));
    }
    return {};
  }
  DIR* stream = ::opendir(path.c_str());
  if (stream == nullptr) return base::Fail(base::OsErrorFrom("open", path));
  std::vector<std::string> children;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") children.push_back(path + "/" + std::string(name));
  }
  ::closedir(stream);
  base::Error first;
  for (const std::string& child : children) {
    base::Result<void> removed = RemoveTree(ops, child);
    if (!removed && !first) first = removed.error();
  }
  if (first) return base::Fail(first);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::OsErrorFrom("remove", path));
  }
  return {};
}

}  // namespace quillmar::session::recovery
