#include "proc/look_path.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "base/text.h"

namespace quillmar::proc {
namespace {

// A regular file with an execute bit; errno-carrying error otherwise.
base::Result<void> FindExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::OsErrorFrom("stat", path));
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) {
    return base::Fail(base::OsErrorFrom("exec", path, EACCES));
  }
  return {};
}

}  // namespace

base::Result<std::string> LookPath(std::string_view name) {
  const char* path = ::getenv("PATH");
  return LookPathIn(name, path ? path : "");
}

base::Result<std::string> LookPathIn(std::string_view name, std::string_view search_path) {
  std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (base::Result<void> found = FindExecutable(file); !found) {
      return base::Fail(base::Wrapf(found.error(), "exec: {}", base::Quote(name)));
    }
    return file;
  }
  if (!file.empty()) {
    size_t start = 0;
    while (start <= search_path.size()) {
      size_t end = search_path.find(':', start);
      if (end == std::string_view::npos) end = search_path.size();
      std::string_view dir = search_path.substr(start, end - start);
      start = end + 1;
      if (dir.empty() || dir.front() != '/') continue;
      std::string candidate = std::string(dir) + "/" + file;
      if (FindExecutable(candidate)) return candidate;
    }
  }
  return base::Failf("exec: {}: executable file not found in $PATH", base::Quote(name));
}

}  // namespace quillmar::proc
