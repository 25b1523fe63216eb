#include "testing/fsfault/power_cut_file_ops.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/path.h"

namespace quillmar::testing::fsfault {

namespace {

std::string ParentOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

bool Below(const std::string& root, const std::string& path, std::string& rel) {
  if (path == root) {
    rel.clear();
    return true;
  }
  const std::string prefix = root == "/" ? root : root + "/";
  if (!path.starts_with(prefix)) return false;
  rel = path.substr(prefix.size());
  return true;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return base::CleanPath(path);
  return base::CleanPath(std::filesystem::current_path().string() + "/" + path);
}

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return Absolute(path);
  std::string out = real;
  ::free(real);
  return out;
}

// How much of a file's unflushed data a tree keeps.
enum class DataLoss { kAll, kHalf, kNone };

std::string_view DataLossName(DataLoss loss) {
  switch (loss) {
    case DataLoss::kAll:
      return "data as last flushed";
    case DataLoss::kHalf:
      return "unflushed data cut short";
    case DataLoss::kNone:
      return "data as written";
  }
  return "?";
}

std::string Kept(const std::string& durable, const std::string& current, DataLoss loss) {
  switch (loss) {
    case DataLoss::kAll:
      return durable;
    case DataLoss::kNone:
      return current;
    case DataLoss::kHalf: {
      size_t common = 0;
      while (common < durable.size() && common < current.size() &&
             durable[common] == current[common]) {
        ++common;
      }
      if (durable == current) return current;
      return current.substr(0, common + (current.size() - common) / 2);
    }
  }
  return current;
}

}  // namespace

void CrashTree::WriteTo(const std::string& dir) const {
  for (const std::string& sub : Dirs) {
    std::filesystem::create_directories(std::filesystem::path(dir) / sub);
    std::filesystem::permissions(std::filesystem::path(dir) / sub,
                                 std::filesystem::perms::owner_all);
  }
  for (const auto& [rel, content] : Files) {
    const std::filesystem::path path = std::filesystem::path(dir) / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

PowerCutFileOps::PowerCutFileOps(std::string root, fileutil::FileOps& inner)
    : root_(Absolute(root)), real_root_(RealPath(root)), inner_(inner) {
  base::MutexLock lock(mu_);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(real_root_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel;
    if (!Below(real_root_, it->path().string(), rel)) continue;
    if (it->is_directory()) {
      initial_dirs_.insert(rel);
    } else if (it->is_regular_file()) {
      const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const int id = RegisterLocked(fd);
      ::close(fd);
      inodes_[id].Durable = ContentLocked(id);
      initial_files_[rel] = id;
    }
  }
}

PowerCutFileOps::~PowerCutFileOps() {
  for (const Inode& inode : inodes_) {
    if (inode.Probe >= 0) ::close(inode.Probe);
  }
}

void PowerCutFileOps::CutBefore(int index) {
  base::MutexLock lock(mu_);
  cut_before_ = index;
}

bool PowerCutFileOps::IsCut() const {
  base::MutexLock lock(mu_);
  return cut_;
}

std::vector<FileOpRecord> PowerCutFileOps::Log() const {
  base::MutexLock lock(mu_);
  return log_;
}

std::vector<CrashTree> PowerCutFileOps::Trees() {
  base::MutexLock lock(mu_);
  return cut_ ? trees_at_cut_ : TreesLocked();
}

bool PowerCutFileOps::BeginLocked(FileOpKind kind, std::string target) {
  log_.push_back(FileOpRecord{kind, std::move(target)});
  if (!cut_ && static_cast<int>(log_.size()) == cut_before_) {
    trees_at_cut_ = TreesLocked();
    for (CrashTree& tree : trees_at_cut_) {
      tree.Description = "cut before operation " + std::to_string(cut_before_) + " (" +
                         Describe(log_.back()) + "); " + tree.Description;
    }
    cut_ = true;
  }
  if (cut_) {
    errno = EIO;
    return false;
  }
  return true;
}

bool PowerCutFileOps::Relative(const std::string& path, std::string& rel) const {
  const std::string abs = Absolute(path);
  return Below(root_, abs, rel) || Below(real_root_, abs, rel);
}

int PowerCutFileOps::RegisterLocked(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  if (auto it = by_ino_.find(key); it != by_ino_.end()) return it->second;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  Inode inode;
  inode.Probe = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC);
  inodes_.push_back(std::move(inode));
  const int id = static_cast<int>(inodes_.size()) - 1;
  by_ino_[key] = id;
  return id;
}

int PowerCutFileOps::InodeOfFdLocked(int fd) {
  std::string rel;
  if (!Relative(PathOfFd(fd), rel)) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return RegisterLocked(fd);
}

int PowerCutFileOps::InodeOfPathLocked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  const int id = RegisterLocked(fd);
  ::close(fd);
  return id;
}

std::string PowerCutFileOps::ContentLocked(int id) const {
  std::string out;
  if (id < 0 || inodes_[id].Probe < 0) return out;
  char buffer[1 << 16];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(inodes_[id].Probe, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return out;
}

std::vector<CrashTree> PowerCutFileOps::TreesLocked() const {
  std::vector<size_t> pending;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (!names_[i].Durable) pending.push_back(i);
  }
  // Which pending name changes each tree keeps: every prefix, and all but
  // one.
  struct Selection {
    std::vector<bool> Keep;
    std::string Description;
  };
  std::vector<Selection> selections;
  for (size_t k = 0; k <= pending.size(); ++k) {
    Selection s{std::vector<bool>(pending.size(), false), ""};
    for (size_t i = 0; i < k; ++i) s.Keep[i] = true;
    s.Description = std::to_string(k) + " of " + std::to_string(pending.size()) +
                    " unflushed name changes kept";
    selections.push_back(std::move(s));
  }
  for (size_t j = 0; j + 1 < pending.size(); ++j) {
    Selection s{std::vector<bool>(pending.size(), true), ""};
    s.Keep[j] = false;
    s.Description = "unflushed name change " + std::to_string(j + 1) + " of " +
                    std::to_string(pending.size()) + " undone";
    selections.push_back(std::move(s));
  }

  std::vector<std::string> current(inodes_.size());
  for (size_t id = 0; id < inodes_.size(); ++id) current[id] = ContentLocked(static_cast<int>(id));

  std::vector<CrashTree> out;
  std::set<std::pair<std::map<std::string, std::string>, std::set<std::string>>> seen;
  for (const Selection& selection : selections) {
    std::map<std::string, int> files = initial_files_;
    std::set<std::string> dirs = initial_dirs_;
    size_t pending_index = 0;
    for (size_t i = 0; i < names_.size(); ++i) {
      const PendingName& name = names_[i];
      if (!name.Durable && !selection.Keep[pending_index++]) continue;
      const std::string parent = ParentOf(name.To);
      if (!parent.empty() && !dirs.contains(parent)) continue;
      switch (name.Op) {
        case NameOp::kCreate:
          files[name.To] = name.Inode;
          break;
        case NameOp::kUnlink:
          files.erase(name.To);
          break;
        case NameOp::kMkdir:
          dirs.insert(name.To);
          break;
        case NameOp::kRmdir:
          dirs.erase(name.To);
          break;
        case NameOp::kRename:
          if (auto it = files.find(name.From); it != files.end()) {
            const int id = it->second;
            files.erase(it);
            files[name.To] = id;
          } else if (dirs.contains(name.From)) {
            const std::string from = name.From + "/";
            std::map<std::string, int> moved_files;
            for (auto it2 = files.begin(); it2 != files.end();) {
              if (it2->first.starts_with(from)) {
                moved_files[name.To + "/" + it2->first.substr(from.size())] = it2->second;
                it2 = files.erase(it2);
              } else {
                ++it2;
              }
            }
            files.merge(moved_files);
            std::set<std::string> moved_dirs;
            for (auto it2 = dirs.begin(); it2 != dirs.end();) {
              if (*it2 == name.From || it2->starts_with(from)) {
                moved_dirs.insert(name.To + it2->substr(name.From.size()));
                it2 = dirs.erase(it2);
              } else {
                ++it2;
              }
            }
            dirs.merge(moved_dirs);
          }
          break;
      }
    }
    for (DataLoss loss : {DataLoss::kAll, DataLoss::kHalf, DataLoss::kNone}) {
      CrashTree tree;
      tree.Dirs = dirs;
      for (const auto& [rel, id] : files) {
        if (id < 0) continue;
        tree.Files[rel] = Kept(inodes_[id].Durable, current[id], loss);
      }
      if (!seen.insert({tree.Files, tree.Dirs}).second) continue;
      tree.Description = selection.Description + ", " + std::string(DataLossName(loss));
      out.push_back(std::move(tree));
    }
  }
  return out;
}

int PowerCutFileOps::Open(const std::string& path, int flags, mode_t mode) {
  base::MutexLock lock(mu_);
  if (!BeginLocked(FileOpKind::kOpen, path)) return -1;
  std::string rel;
  const bool below = Relative(path, rel);
  struct stat before {};
  const bool existed = ::lstat(path.c_str(), &before) == 0;
  const int fd = inner_.Open(path, flags, mode);
  if (fd < 0 || !below) return fd;
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    (void)RegisterLocked(fd);
    return fd;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fd;
  const int id = RegisterLocked(fd);
  if (!existed) {
    names_.push_back(
        PendingName{.Op = NameOp::kCreate, .To = rel, .Inode = id, .Dir = ParentOf(rel)});
  }
  return fd;
}

ssize_t PowerCutFileOps::Write(int fd, const void* data, size_t size) {
  base::MutexLock lock(mu_);
  if (!BeginLocked(FileOpKind::kWrite, PathOfFd(fd))) return -1;
  return inner_.Write(fd, data, size);
}

int PowerCutFileOps::Fsync(int fd) {
  base::MutexLock lock(mu_);
  const std::string path = PathOfFd(fd);
  if (!BeginLocked(FileOpKind::kFsync, path)) return -1;
  const int result = inner_.Fsync(fd);
  if (result != 0) return result;
  struct stat st {};
  std::string rel;
  if (::fstat(fd, &st) != 0 || !Relative(path, rel)) return result;
  if (S_ISDIR(st.st_mode)) {
    for (PendingName& name : names_) {
      if (name.SourceDir == rel) name.SourceDir.reset();
      if (name.Dir == rel) name.DirFlushed = true;
      if (name.DirFlushed && !name.SourceDir) name.Durable = true;
    }
  } else if (S_ISREG(st.st_mode)) {
    const int id = InodeOfFdLocked(fd);
    if (id >= 0) inodes_[id].Durable = ContentLocked(id);
  }
  return result;
}

int PowerCutFileOps::Fdatasync(int fd) {
  base::MutexLock lock(mu_);
  if (!BeginLocked(FileOpKind::kFdatasync, PathOfFd(fd))) return -1;
  const int result = inner_.Fdatasync(fd);
  if (result != 0) return result;
  const int id = InodeOfFdLocked(fd);
  if (id >= 0) inodes_[id].Durable = ContentLocked(id);
  return result;
}

int PowerCutFileOps::Ftruncate(int fd, off_t length) {
  base::MutexLock lock(mu_);
  if (!BeginLocked(FileOpKind::kFtruncate, PathOfFd(fd))) return -1;
  return inner_.Ftruncate(fd, length);
}

int PowerCutFileOps::Fchmod(int fd, mode_t mode) {
  base::MutexLock lock(mu_);
  if (!BeginLocked(FileOpKind::kFchmod, PathOfFd(fd))) return -1;
  return inner_.Fchmod(fd, mode);
}

int PowerCutFileOps::Rename(const std::string& from, const std::string& to) {
  base::MutexLock lock(mu_);
  if (!BeginLocked(FileOpKind::kRename, from + " -> " + to)) return -1;
  std::string rel_from, rel_to;
  const bool from_below = Relative(from, rel_from);
  const bool to_below = Relative(to, rel_to);
  struct stat st {};
  if (from_below && ::lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    (void)InodeOfPathLocked(from);
  }
  const int result = inner_.Rename(from, to);
  if (result != 0) return result;
  if (from_below && to_below) {
    std::optional<std::string> source_dir;
    if (ParentOf(rel_from) != ParentOf(rel_to)) source_dir = ParentOf(rel_from);
    names_.push_back(PendingName{.Op = NameOp::kRename,
                                 .From = rel_from,
                                 .To = rel_to,
                                 .Dir = ParentOf(rel_to),
                                 .SourceDir = std::move(source_dir)});
  } else if (to_below) {
    // Moved in from outside the root, where nothing is modelled: its data
    // counts as flushed, its new name does not.
    const size_t known = inodes_.size();
    const int id = InodeOfPathLocked(to);
    if (id >= 0 && static_cast<size_t>(id) >= known) inodes_[id].Durable = ContentLocked(id);
    names_.push_back(
        PendingName{.Op = NameOp::kCreate, .To = rel_to, .Inode = id, .Dir = ParentOf(rel_to)});
  } else if (from_below) {
    names_.push_back(PendingName{.Op = NameOp::kUnlink, .To = rel_from, .Dir = ParentOf(rel_from)});
  }
  return result;
}

int PowerCutFileOps::Link(const std::string& from, const std::string& to) {
  base::MutexLock lock(mu_);
  if (!BeginLocked(FileOpKind::kLink, from + " -> " + to)) return -1;
  const int result = inner_.Link(from, to);
  std::string rel;
  if (result == 0 && Relative(to, rel)) {
    names_.push_back(PendingName{
        .Op = NameOp::kCreate, .To = rel, .Inode = InodeOfPathLocked(to), .Dir = ParentOf(rel)});
  }
  return result;
}

int PowerCutFileOps::LinkOpenFile(int fd, const std::string& to) {
  base::MutexLock lock(mu_);
  if (!BeginLocked(FileOpKind::kLinkOpenFile, PathOfFd(fd) + " -> " + to)) return -1;
  const int result = inner_.LinkOpenFile(fd, to);
  std::string rel;
  if (result == 0 && Relative(to, rel)) {
    names_.push_back(PendingName{
        .Op = NameOp::kCreate, .To = rel, .Inode = InodeOfPathLocked(to), .Dir = ParentOf(rel)});
  }
  return result;
}

int PowerCutFileOps::Unlink(const std::string& path) {
  base::MutexLock lock(mu_);
  if (!BeginLocked(FileOpKind::kUnlink, path)) return -1;
  const int result = inner_.Unlink(path);
  std::string rel;
  if (result == 0 && Relative(path, rel)) {
    names_.push_back(PendingName{.Op = NameOp::kUnlink, .To = rel, .Dir = ParentOf(rel)});
  }
  return result;
}

int PowerCutFileOps::Rmdir(const std::string& path) {
  base::MutexLock lock(mu_);
  if (!BeginLocked(FileOpKind::kRmdir, path)) return -1;
  const int result = inner_.Rmdir(path);
  std::string rel;
  if (result == 0 && Relative(path, rel)) {
    names_.push_back(PendingName{.Op = NameOp::kRmdir, .To = rel, .Dir = ParentOf(rel)});
  }
  return result;
}

int PowerCutFileOps::Mkdir(const std::string& path, mode_t mode) {
  base::MutexLock lock(mu_);
  if (!BeginLocked(FileOpKind::kMkdir, path)) return -1;
  const int result = inner_.Mkdir(path, mode);
  std::string rel;
  if (result == 0 && Relative(path, rel)) {
    names_.push_back(PendingName{.Op = NameOp::kMkdir, .To = rel, .Dir = ParentOf(rel)});
  }
  return result;
}

}  // namespace quillmar::testing::fsfault
