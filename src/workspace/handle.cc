#include "workspace/handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/path.h"
#include "workspace/beneath.h"
#include "workspace/real_path.h"
#include "workspace/step_hook.h"

namespace quillmar::workspace {
namespace {

// The elements of an absolute, clean path ("/" has none).
std::vector<std::string> Elements(std::string_view abs) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start < abs.size()) {
    size_t end = abs.find('/', start);
    if (end == std::string_view::npos) end = abs.size();
    if (end > start) out.emplace_back(abs.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

base::Error LinkOnTheWay(const std::string& shown) {
  return base::Errorf("{} is a symbolic link or not a directory; refusing to follow it", shown);
}

}  // namespace

EntryIdentity EntryIdentity::Of(const struct stat& st) {
  return EntryIdentity{true, static_cast<uint32_t>(st.st_mode & S_IFMT),
                       static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                       static_cast<uint64_t>(st.st_nlink)};
}

base::Result<PathHandle> PathHandle::Resolve(std::string_view path, FinalLink final) {
  auto abs = base::AbsPath(path);
  if (!abs) return base::Fail(abs.error());
  PathHandle h;
  h.path_ = base::CleanPath(*abs);
  if (h.path_ == "/") return base::Fail(base::New("/ is no file"));
  if (final == FinalLink::kFollow) {
    auto real = RealPath(h.path_);
    if (!real) return base::Fail(base::Wrapf(real.error(), "resolve {}", h.path_));
    h.real_ = std::move(*real);
  } else {
    auto dir = RealPath(base::DirName(h.path_));
    if (!dir) return base::Fail(base::Wrapf(dir.error(), "resolve {}", h.path_));
    h.real_ = base::JoinPath({*dir, base::BaseName(h.path_)});
  }
  if (h.real_ == "/") return base::Fail(base::New("/ is no file"));
  h.name_ = base::BaseName(h.real_);
  Step("real");

  std::vector<std::string> folders = Elements(base::DirName(h.real_));
  int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return base::Fail(base::OsErrorFrom("open", "/"));
  h.folder_.Reset(root);
  std::string shown = "/";
  for (size_t i = 0; i < folders.size(); ++i) {
    shown = base::JoinPath({shown, folders[i]});
    int next = OpenChildDir(h.folder_.Get(), folders[i]);
    if (next < 0) {
      if (errno == ENOENT) {
        h.missing_.assign(folders.begin() + static_cast<std::ptrdiff_t>(i), folders.end());
        break;
      }
      if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) {
        return base::Fail(LinkOnTheWay(shown));
      }
      return base::Fail(base::OsErrorFrom("open", shown));
    }
    h.folder_.Reset(next);
  }
  if (h.missing_.empty()) {
    auto now = h.Current();
    if (!now) return base::Fail(now.error());
    h.judged_ = *now;
  }
  Step("resolved");
  return h;
}

base::Result<EntryIdentity> PathHandle::Current() const {
  if (!missing_.empty()) return EntryIdentity{};
  struct stat st {};
  if (::fstatat(folder_.Get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryIdentity{};
    return base::Fail(base::OsErrorFrom("stat", path_));
  }
  return EntryIdentity::Of(st);
}

base::Result<void> PathHandle::MakeParents() {
  std::string shown = base::DirName(real_);
  for (const std::string& el : missing_) {
    if (::mkdirat(folder_.Get(), el.c_str(), 0755) != 0 && errno != EEXIST) {
      return base::Fail(base::OsErrorFrom("mkdir", base::DirName(path_)));
    }
    int next = OpenChildDir(folder_.Get(), el);
    if (next < 0) {
      if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) {
        return base::Fail(LinkOnTheWay(base::DirName(path_)));
      }
      return base::Fail(base::OsErrorFrom("open", base::DirName(path_)));
    }
    folder_.Reset(next);
  }
  missing_.clear();
  return {};
}

base::Result<base::UniqueFd> PathHandle::OpenRegular() const {
  if (!missing_.empty()) return base::Fail(base::OsErrorFrom("open", path_, ENOENT));
  return OpenRegularFileAt(folder_.Get(), name_, path_);
}

base::Result<void> PathHandle::Replace(std::string_view data, uint32_t new_perm) const {
  if (!missing_.empty()) return base::Fail(base::OsErrorFrom("open", base::DirName(path_), ENOENT));
  return ReplaceFileAt(folder_.Get(), name_, path_, data, new_perm);
}

}  // namespace quillmar::workspace
