#include "sandbox/git_record.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>

#include "base/error.h"
#include "base/path.h"
#include "proc/process_table.h"

namespace quillmar::sandbox::detail {
namespace {

using base::Fail;
using base::Result;

constexpr std::string_view kHeader = "quillmar git record 1";

// How long a killed command's processes may take to end before the record
// is left for a later look: they were all sent SIGKILL, so only a process
// stuck in the kernel takes this long.
constexpr int kInitEndWaitMs = 60'000;

bool WriteAllAt(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

std::optional<std::string> ReadAll(int fd) {
  std::string bytes;
  char buffer[8192];
  off_t at = 0;
  while (true) {
    ssize_t n = ::pread(fd, buffer, sizeof(buffer), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

bool Lock(int fd, bool wait) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether the namespace's first process has ended. With wait, waits for it
// within the bound.
bool InitGone(const GitRecord& record, bool wait) {
  if (record.Init <= 0) return true;
  base::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, record.Init, 0)));
  if (!pidfd.Valid()) return errno == ESRCH;
  // The pidfd was opened first, so the identity read now is the one it
  // refers to: a pid reused by another process is not waited for.
  std::optional<proc::detail::ProcessEntry> entry =
      proc::detail::ReadProcessEntry(static_cast<uint32_t>(record.Init));
  if (!entry || !entry->HasTimes || entry->Created != record.InitStart) return true;
  pollfd ended{pidfd.Get(), POLLIN, 0};
  int rc = 0;
  while ((rc = ::poll(&ended, 1, wait ? kInitEndWaitMs : 0)) < 0 && errno == EINTR) {
  }
  return rc > 0;
}

}  // namespace

std::string EncodeGitRecord(const GitRecord& record) {
  std::string out(kHeader);
  out += '\0';
  auto add = [&out](char kind, std::string_view value) {
    out += kind;
    out += value;
    out += '\0';
  };
  for (const std::string& path : record.WriteRoots) add('R', path);
  for (const std::string& path : record.Absent) add('A', path);
  for (const std::string& path : record.Known) add('K', path);
  if (record.Init > 0) add('I', fmt::format("{} {}", record.Init, record.InitStart));
  add('E', "");
  return out;
}

std::optional<GitRecord> DecodeGitRecord(std::string_view bytes) {
  GitRecord record;
  size_t at = 0;
  auto next = [&]() -> std::optional<std::string_view> {
    size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view field = bytes.substr(at, end - at);
    at = end + 1;
    return field;
  };
  if (next() != kHeader) return std::nullopt;
  while (std::optional<std::string_view> field = next()) {
    if (field->empty()) return std::nullopt;
    std::string_view value = field->substr(1);
    switch ((*field)[0]) {
      case 'R':
        record.WriteRoots.emplace_back(value);
        break;
      case 'A':
        record.Absent.emplace_back(value);
        break;
      case 'K':
        record.Known.emplace_back(value);
        break;
      case 'I': {
        size_t blank = value.find(' ');
        if (blank == std::string_view::npos) return std::nullopt;
        std::string_view pid = value.substr(0, blank);
        std::string_view start = value.substr(blank + 1);
        auto [pid_end, pid_ec] = std::from_chars(pid.data(), pid.data() + pid.size(), record.Init);
        auto [start_end, start_ec] =
            std::from_chars(start.data(), start.data() + start.size(), record.InitStart);
        if (pid_ec != std::errc() || pid_end != pid.data() + pid.size() ||
            start_ec != std::errc() || start_end != start.data() + start.size() ||
            record.Init <= 0) {
          return std::nullopt;
        }
        break;
      }
      case 'E':
        // A record is whole only with its end mark, as the last field.
        if (!value.empty() || at != bytes.size()) return std::nullopt;
        return record;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

Result<GitRecordWriter> GitRecordWriter::Create(const std::string& path, const GitRecord& record) {
  const std::string folder = base::DirName(path);
  const std::string name = base::BaseName(path);
  if (!name.ends_with(kGitRecordSuffix)) {
    return base::Failf("a record's name ends in {}: {}", kGitRecordSuffix, path);
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno == ENOENT) {
    std::error_code ignored;
    std::filesystem::create_directories(base::DirName(folder), ignored);
    (void)::mkdir(folder.c_str(), 0700);
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(base::OsErrorFrom("create the record folder", folder));
  }
  base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.Valid()) return Fail(base::OsErrorFrom("open the record folder", folder));
  struct stat st {};
  if (::fstat(dir.Get(), &st) != 0) return Fail(base::OsErrorFrom("stat", folder));
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return base::Failf("the record folder {} must belong to this user and be closed to others",
                       folder);
  }
  // An unnamed file is locked and filled before it gets its name, so that
  // nobody sees it half-written or unheld. Where the file system has no
  // unnamed files, a hidden name that no sweep takes for a record stands in.
  std::string temp;
  base::UniqueFd file(::openat(dir.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!file.Valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    temp = "." + name + ".tmp";
    file.Reset(::openat(dir.Get(), temp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                        0600));
  }
  if (!file.Valid()) return Fail(base::OsErrorFrom("create a record in", folder));
  auto drop_temp = [&] {
    if (!temp.empty()) (void)::unlinkat(dir.Get(), temp.c_str(), 0);
  };
  if (!Lock(file.Get(), false)) {
    drop_temp();
    return Fail(base::OsErrorFrom("lock the record", path));
  }
  if (::fchmod(file.Get(), 0600) != 0 || !WriteAllAt(file.Get(), EncodeGitRecord(record))) {
    drop_temp();
    return Fail(base::OsErrorFrom("write the record", path));
  }
  const std::string self = fmt::format("/proc/self/fd/{}", file.Get());
  const bool named =
      temp.empty()
          ? ::linkat(AT_FDCWD, self.c_str(), dir.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0
          : ::renameat2(dir.Get(), temp.c_str(), dir.Get(), name.c_str(), RENAME_NOREPLACE) == 0;
  if (!named) {
    drop_temp();
    return Fail(base::OsErrorFrom("name the record", path));
  }
  return GitRecordWriter(std::move(dir), std::move(file), name, record);
}

Result<void> GitRecordWriter::SetInit(pid_t pid, uint64_t start) {
  record_.Init = pid;
  record_.InitStart = start;
  if (!WriteAllAt(file_.Get(), EncodeGitRecord(record_))) {
    return Fail(base::OsErrorFrom("write the record", name_));
  }
  return {};
}

void GitRecordWriter::Remove() {
  if (dir_.Valid()) (void)::unlinkat(dir_.Get(), name_.c_str(), 0);
}

void GitRecordWriter::CloseInChild() {
  // Closing a copy leaves the lock with the entry's own descriptor.
  dir_.Reset();
  file_.Reset();
}

void HeldGitRecord::Remove() {
  if (Dir.Valid()) (void)::unlinkat(Dir.Get(), Name.c_str(), 0);
}

std::optional<HeldGitRecord> TakeGitRecord(const std::string& path, RecordWait wait) {
  const bool waits = wait == RecordWait::kUntilFree;
  HeldGitRecord held;
  held.Name = base::BaseName(path);
  if (!held.Name.ends_with(kGitRecordSuffix)) return std::nullopt;
  held.Dir.Reset(
      ::open(base::DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!held.Dir.Valid()) return std::nullopt;
  held.File.Reset(
      ::openat(held.Dir.Get(), held.Name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!held.File.Valid() || ::fstat(held.File.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  if (!Lock(held.File.Get(), waits)) return std::nullopt;
  // Another one may have honoured and removed it while this one waited.
  if (::fstat(held.File.Get(), &st) != 0 || st.st_nlink == 0) return std::nullopt;
  std::optional<std::string> bytes = ReadAll(held.File.Get());
  std::optional<GitRecord> record = bytes ? DecodeGitRecord(*bytes) : std::nullopt;
  if (!record) {
    // The entry locks a record before it names it, so an unlocked one that
    // is not whole cannot be made whole by anyone: it protects nothing.
    held.Remove();
    return std::nullopt;
  }
  if (!InitGone(*record, waits)) return std::nullopt;
  held.Record = std::move(*record);
  return held;
}

}  // namespace quillmar::sandbox::detail
