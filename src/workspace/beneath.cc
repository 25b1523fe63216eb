#include "workspace/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/path.h"
#include "base/text.h"
#include "fileutil/file_ops.h"

namespace quillmar::workspace {
namespace {

std::atomic<bool> force_walk{false};

// The elements of a local relative path; fails on "..", absolute paths and
// empty text. "." gives no elements.
base::Result<std::vector<std::string>> Elements(std::string_view rel) {
  if (rel.empty() || base::IsAbsPath(rel)) {
    return base::Fail(base::Errorf("path {} does not lie below its root", base::Quote(rel)));
  }
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view el = rel.substr(start, end - start);
    if (el == "..") {
      return base::Fail(base::Errorf("path {} leaves its root", base::Quote(rel)));
    }
    if (!el.empty() && el != ".") out.emplace_back(el);
    start = end + 1;
  }
  return out;
}

long Openat2(int dirfd, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, dirfd, path, &how, sizeof how);
  } while (fd < 0 && errno == EAGAIN);
  return fd;
}

bool UseOpenat2() { return !force_walk.load() && detail::HaveOpenat2(); }

// Opens one element below dir without following a link.
int OpenElement(int dir, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

base::Result<base::UniqueFd> OpenRoot(const std::string& root) {
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::OsErrorFrom("open root", root));
  return base::UniqueFd(fd);
}

// Opens the directory made of elements below the root descriptor.
base::Result<base::UniqueFd> WalkDirs(base::UniqueFd dir, const std::string& root,
                                      const std::vector<std::string>& elements, size_t count,
                                      bool create) {
  std::string shown = root;
  for (size_t i = 0; i < count; ++i) {
    const std::string& el = elements[i];
    shown = base::JoinPath({shown, el});
    int next;
    if (UseOpenat2()) {
      next = static_cast<int>(Openat2(dir.Get(), el.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    } else {
      next = OpenElement(dir.Get(), el, O_PATH | O_DIRECTORY);
    }
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.Get(), el.c_str(), 0755) != 0 && errno != EEXIST) {
        return base::Fail(base::OsErrorFrom("mkdir", shown));
      }
      next = UseOpenat2() ? static_cast<int>(
                                Openat2(dir.Get(), el.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0))
                          : OpenElement(dir.Get(), el, O_PATH | O_DIRECTORY);
    }
    if (next < 0) {
      if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) {
        return base::Fail(base::Errorf(
            "{} is a symbolic link or not a directory; refusing to follow it out of {}", shown,
            root));
      }
      return base::Fail(base::OsErrorFrom("open", shown));
    }
    dir.Reset(next);
  }
  return dir;
}

}  // namespace

int OpenChildDir(int dir, const std::string& name) {
  if (UseOpenat2()) {
    return static_cast<int>(Openat2(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  }
  return OpenElement(dir, name, O_PATH | O_DIRECTORY);
}

namespace detail {

bool HaveOpenat2() {
  static const bool kHave = [] {
    long fd = Openat2(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return errno != ENOSYS && errno != EPERM;
    ::close(static_cast<int>(fd));
    return true;
  }();
  return kHave;
}

void ForceOpenatWalkForTesting(bool on) { force_walk.store(on); }

}  // namespace detail

base::Result<base::UniqueFd> OpenDirBeneath(const std::string& root, std::string_view rel,
                                            bool create) {
  auto elements = Elements(rel);
  if (!elements) return base::Fail(elements.error());
  auto root_fd = OpenRoot(root);
  if (!root_fd) return base::Fail(root_fd.error());
  return WalkDirs(std::move(*root_fd), root, *elements, elements->size(), create);
}

base::Result<base::UniqueFd> OpenRegularFileBeneath(const std::string& root, std::string_view rel) {
  auto elements = Elements(rel);
  if (!elements) return base::Fail(elements.error());
  if (elements->empty()) return base::Fail(base::Errorf("{}: not a regular file", root));
  auto root_fd = OpenRoot(root);
  if (!root_fd) return base::Fail(root_fd.error());
  auto dir = WalkDirs(std::move(*root_fd), root, *elements, elements->size() - 1, false);
  if (!dir) return base::Fail(dir.error());
  return OpenRegularFileAt(dir->Get(), elements->back(), base::JoinPath({root, std::string(rel)}));
}

base::Result<base::UniqueFd> OpenRegularFileAt(int dir, const std::string& name,
                                               const std::string& shown) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO without writer.
  int fd = OpenElement(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ELOOP) {
      return base::Fail(base::Errorf("{} is a symbolic link; refusing to follow it", shown));
    }
    return base::Fail(base::OsErrorFrom("open", shown));
  }
  base::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) return base::Fail(base::OsErrorFrom("stat", shown));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("{}: not a regular file", shown));
  int flags = ::fcntl(file.Get(), F_GETFL);
  if (flags >= 0)
    (void)::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK);  // a regular file never blocks
  return file;
}

base::Result<void> ReplaceFileBeneath(const std::string& root, std::string_view rel,
                                      std::string_view data, uint32_t new_perm, bool create_dirs) {
  auto elements = Elements(rel);
  if (!elements) return base::Fail(elements.error());
  if (elements->empty()) return base::Fail(base::Errorf("{}: not a regular file", root));
  auto root_fd = OpenRoot(root);
  if (!root_fd) return base::Fail(root_fd.error());
  auto dir_path = WalkDirs(std::move(*root_fd), root, *elements, elements->size() - 1, create_dirs);
  if (!dir_path) return base::Fail(dir_path.error());
  return ReplaceFileAt(dir_path->Get(), elements->back(), base::JoinPath({root, std::string(rel)}),
                       data, new_perm);
}

base::Result<void> ReplaceFileAt(int dir_path, const std::string& name, const std::string& shown,
                                 std::string_view data, uint32_t new_perm) {
  // A real descriptor of the folder: the temporary file and the rename are
  // made relative to it, so they land in the folder that was checked.
  int dfd = ::openat(dir_path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return base::Fail(base::OsErrorFrom("open", base::DirName(shown)));
  base::UniqueFd dir(dfd);

  mode_t perm = new_perm & 0777;
  struct stat st {};
  if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      return base::Fail(base::Errorf("{} is a symbolic link; refusing to write through it", shown));
    }
    if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("{}: not a regular file", shown));
    perm = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    return base::Fail(base::OsErrorFrom("stat", shown));
  }

  std::string tmp = "." + name + "." + base::RandomHex(6) + ".tmp";
  int fd =
      ::openat(dir.Get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return base::Fail(base::OsErrorFrom("create", base::JoinPath({base::DirName(shown), tmp})));
  base::UniqueFd file(fd);
  auto cleanup = [&] { (void)::unlinkat(dir.Get(), tmp.c_str(), 0); };  // best effort: our own temp
  fileutil::FileOps& ops = fileutil::DefaultFileOps();
  if (auto written = fileutil::WriteFully(ops, file.Get(), data, shown); !written) {
    cleanup();
    return base::Fail(written.error());
  }
  if (ops.Fchmod(file.Get(), perm) != 0 || ops.Fsync(file.Get()) != 0) {
    auto err = base::OsErrorFrom("write", shown);
    cleanup();
    return base::Fail(err);
  }
  if (auto closed = file.Close(shown); !closed) {
    cleanup();
    return base::Fail(closed.error());
  }
  if (::renameat(dir.Get(), tmp.c_str(), dir.Get(), name.c_str()) != 0) {
    auto err = base::OsErrorFrom("rename", shown);
    cleanup();
    return base::Fail(err);
  }
  (void)::fsync(dir.Get());  // the new entry is in place; a lost flush only risks a power cut
  return {};
}

}  // namespace quillmar::workspace
