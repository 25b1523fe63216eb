#include "workspace/regular_file.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>

#include "base/path.h"
#include "base/read_file.h"
#include "workspace/beneath.h"
#include "workspace/handle.h"
#include "workspace/real_path.h"

namespace quillmar::workspace {

namespace {

// Filesystems whose timestamps carry nanoseconds. Elsewhere a change time
// may be rounded down by up to two seconds (FAT), so a stamp settles only
// once that much time has passed.
bool FineGrainedTimes(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3, which share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

int64_t Nanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// An open regular file and its stamp, when settled.
struct StampedFd {
  base::UniqueFd Fd;
  FileStamp Stamp;
  bool Settled = false;
  struct stat Status {};
};

// Opens a regular file through open and stamps it.
template <class Open>
base::Result<StampedFd> OpenStamped(std::string_view path, const Open& open) {
  // The kernel stamps a change with a time no earlier than this coarse clock
  // shows at that moment; a change time before it was stamped before the
  // file was opened, and any later change stamps a later time.
  struct timespec opened_at {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &opened_at);
  base::Result<base::UniqueFd> fd = open();
  if (!fd) return base::Fail(fd.error());
  struct stat st {};
  if (::fstat(fd->Get(), &st) != 0) return base::Fail(base::OsErrorFrom("stat", std::string(path)));
  StampedFd out{std::move(*fd), {}, false, st};
  out.Stamp = FileStamp::Of(st);
  int64_t margin = FineGrainedTimes(out.Fd.Get()) ? 0 : 2'000'000'000;
  out.Settled = out.Stamp.ChangedNs + margin < Nanos(opened_at);
  return out;
}

base::Result<StampedFd> OpenResolved(std::string_view real_path) {
  std::string_view path = real_path;
  if (!base::IsAbsPath(path)) {
    return base::Fail(base::Errorf("{} is not an absolute path", std::string(path)));
  }
  auto rel = base::RelPath("/", path);
  if (!rel) return base::Fail(rel.error());
  return OpenStamped(path, [&] { return OpenRegularFileBeneath("/", *rel); });
}

base::Result<StampedFd> OpenHandle(const PathHandle& handle) {
  return OpenStamped(handle.Path(), [&] { return handle.OpenRegular(); });
}

base::Result<FileBytes> ReadOpened(StampedFd& file, std::string_view path) {
  FileBytes out;
  out.Mode = file.Stamp.Mode & 0777;
  if (file.Settled) out.Stamp = file.Stamp;
  out.Status = file.Status;
  base::Result<std::string> data = base::ReadAll(file.Fd.Get(), path);
  if (!data) return base::Fail(data.error());
  out.Data = std::move(*data);
  return out;
}

}  // namespace

base::Result<FileBytes> ReadRegularFileBytes(std::string_view path) {
  auto real = RealPath(path);
  if (!real) return base::Fail(real.error());
  return ReadResolvedFileBytes(*real);
}

base::Result<std::optional<FileBytes>> ReadRegularFileBytesIfChanged(std::string_view path,
                                                                     const FileStamp& stamp) {
  auto real = RealPath(path);
  if (!real) return base::Fail(real.error());
  auto file = OpenResolved(*real);
  if (!file) return base::Fail(file.error());
  if (file->Stamp == stamp) return std::optional<FileBytes>();
  auto bytes = ReadOpened(*file, *real);
  if (!bytes) return base::Fail(bytes.error());
  return std::optional<FileBytes>(std::move(*bytes));
}

base::Result<FileBytes> ReadResolvedFileBytes(std::string_view real_path) {
  auto file = OpenResolved(real_path);
  if (!file) return base::Fail(file.error());
  return ReadOpened(*file, real_path);
}

base::Result<FileBytes> ReadHandleBytes(const PathHandle& handle) {
  auto file = OpenHandle(handle);
  if (!file) return base::Fail(file.error());
  return ReadOpened(*file, handle.Path());
}

base::Result<std::optional<FileBytes>> ReadHandleBytesIfChanged(const PathHandle& handle,
                                                                const FileStamp& stamp) {
  auto file = OpenHandle(handle);
  if (!file) return base::Fail(file.error());
  if (file->Stamp == stamp) return std::optional<FileBytes>();
  auto bytes = ReadOpened(*file, handle.Path());
  if (!bytes) return base::Fail(bytes.error());
  return std::optional<FileBytes>(std::move(*bytes));
}

base::Result<std::string> ReadRegularFile(std::string_view path) {
  auto bytes = ReadRegularFileBytes(path);
  if (!bytes) return base::Fail(bytes.error());
  return std::move(bytes->Data);
}

}  // namespace quillmar::workspace
