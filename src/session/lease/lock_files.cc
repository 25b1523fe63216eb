#include "session/lease/lock_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "base/crypto.h"
#include "base/error.h"
#include "base/path.h"
#include "base/sleep.h"
#include "base/text.h"
#include "pathidentity/canonical_path.h"

namespace quillmar::session::lease {

const base::Error kErrSessionFileLockHeld = base::New("session file lock held");
const base::Error kErrSessionLeaseHeld = base::New("session lease held by another runtime");
const base::Error kErrEmptySessionPath = base::New("empty session path");

namespace {

// A deleted lock file is re-created by the next opener; a few rounds settle
// even a burst of holders deleting and re-creating it.
constexpr int kLockFileReopenAttempts = 16;

// Entries are made on first use and never removed, so a returned mutex
// lives for the process.
class SavePathMutexes {
 public:
  static base::Mutex& For(const std::string& canonical) {
    static SavePathMutexes* const kTable = new SavePathMutexes();  // lives for the process
    return kTable->Find(canonical);
  }

 private:
  base::Mutex& Find(const std::string& canonical) {
    base::MutexLock guard(mu_);
    auto& entry = table_[canonical];
    if (!entry) entry = std::make_unique<base::Mutex>();
    return *entry;
  }

  base::Mutex mu_;
  std::map<std::string, std::unique_ptr<base::Mutex>, std::less<>> table_ GUARDED_BY(mu_);
};

bool LockByteZero(int fd, short type, int* error) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
  *error = errno;
  return false;
}

// Whether path still names the file open as fd.
bool PathNamesFile(const std::string& path, int fd) {
  struct stat by_fd {};
  struct stat by_path {};
  if (::fstat(fd, &by_fd) != 0 || ::stat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

}  // namespace

// The lock leaves these functions held inside the returned guard, which the
// analysis cannot follow across the return.
SavePathLock LockSessionSavePath(std::string_view path) NO_THREAD_SAFETY_ANALYSIS {
  base::Mutex& mutex = SavePathMutexes::For(pathidentity::Canonical(path));
  mutex.Lock();
  return SavePathLock(&mutex);
}

std::optional<SavePathLock> TryLockSessionSavePath(std::string_view path)
    NO_THREAD_SAFETY_ANALYSIS {
  base::Mutex& mutex = SavePathMutexes::For(pathidentity::Canonical(path));
  if (!mutex.TryLock()) return std::nullopt;
  return SavePathLock(&mutex);
}

SavePathLock& SavePathLock::operator=(SavePathLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void SavePathLock::Unlock() {
  if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->Unlock();
}

SessionLockFile& SessionLockFile::operator=(SessionLockFile&& other) noexcept {
  if (this != &other) {
    Unlock();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    ops_ = other.ops_;
  }
  return *this;
}

void SessionLockFile::Unlock() {
  if (!fd_.Valid()) return;
  int ignored = 0;
  (void)LockByteZero(fd_.Get(), F_UNLCK, &ignored);  // closing drops it anyway
  fd_.Reset();
}

base::Result<void> SessionLockFile::RemoveAndUnlock() {
  if (!fd_.Valid()) return base::Fail(base::New("lease lock not held"));
  // Only a name that still points at the held file is removed: every taker
  // re-checks that after locking, so while this lock is held nobody else
  // can have put another file there.
  base::Error removed;
  if (PathNamesFile(path_, fd_.Get()) && ops_->Unlink(path_) != 0 && errno != ENOENT) {
    removed = base::OsErrorFrom("remove", path_);
  }
  Unlock();
  if (removed) return base::Fail(removed);
  return {};
}

base::Result<void> SessionLockFile::WriteOwnerInfo(std::string_view data) {
  if (!fd_.Valid()) return base::Fail(base::New("lease lock not held"));
  if (::lseek(fd_.Get(), 0, SEEK_SET) < 0) return base::Fail(base::OsErrorFrom("seek", path_));
  if (ops_->Ftruncate(fd_.Get(), 0) != 0) return base::Fail(base::OsErrorFrom("truncate", path_));
  std::string buffer = " ";
  buffer.append(data);
  const ssize_t written = ops_->Write(fd_.Get(), buffer.data(), buffer.size());
  if (written < 0) return base::Fail(base::OsErrorFrom("write", path_));
  if (static_cast<size_t>(written) < buffer.size()) {
    return base::Fail(
        base::Errorf("lease owner info: short write {} of {} bytes", written, buffer.size()));
  }
  if (ops_->Fsync(fd_.Get()) != 0) return base::Fail(base::OsErrorFrom("fsync", path_));
  return {};
}

namespace {

// Takes the lock of the file at file_path. Without create, a missing file
// gives an unheld lock: nobody holds what is not there.
base::Result<SessionLockFile> TakeLockFileAt(const std::string& file_path, fileutil::FileOps& ops,
                                             bool create) {
  if (base::TrimSpace(file_path).empty()) return base::Fail(kErrEmptySessionPath);
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  for (int attempt = 0; attempt < kLockFileReopenAttempts; ++attempt) {
    base::UniqueFd fd(ops.Open(file_path, flags, 0600));
    if (!fd.Valid() && !create && errno == ENOENT) return SessionLockFile();
    if (!fd.Valid()) return base::Fail(base::OsErrorFrom("open", file_path));
    int error = 0;
    if (!LockByteZero(fd.Get(), F_WRLCK, &error)) {
      if (error == EAGAIN || error == EACCES) return base::Fail(kErrSessionFileLockHeld);
      return base::Fail(base::OsErrorFrom("lock", file_path, error));
    }
    if (PathNamesFile(file_path, fd.Get())) return SessionLockFile(std::move(fd), file_path, ops);
    // The holder before us deleted the file we locked: the lock on it
    // guards nothing any more. Take the file the path names now.
  }
  return base::Fail(kErrSessionFileLockHeld);
}

}  // namespace

base::Result<SessionLockFile> TryTakeSessionLockFileAt(const std::string& file_path,
                                                       fileutil::FileOps& ops) {
  return TakeLockFileAt(file_path, ops, /*create=*/true);
}

base::Result<SessionLockFile> TryTakeSessionLeaseLock(std::string_view path) {
  base::Result<SessionLockFile> lock = TryTakeSessionLockFileAt(std::string(path) + ".lease.lock");
  if (!lock && base::Is(lock.error(), kErrSessionFileLockHeld)) {
    return base::Fail(kErrSessionLeaseHeld);
  }
  return lock;
}

base::Result<SessionLockFile> TryLockSessionLeaseFile(std::string_view path) {
  // A probe never creates the file: one made just after its holder removed
  // it would outlive the probe, a lock file that nobody holds or removes.
  base::Result<SessionLockFile> lock = TakeLockFileAt(std::string(path) + ".lease.lock",
                                                      fileutil::DefaultFileOps(), /*create=*/false);
  if (!lock && base::Is(lock.error(), kErrSessionFileLockHeld)) {
    return base::Fail(kErrSessionLeaseHeld);
  }
  return lock;
}

base::Result<std::string> ReadSessionLeaseLockFile(const std::string& file_path) {
  base::UniqueFd fd(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::OsErrorFrom("open", file_path));
  std::string out;
  char buffer[4096];
  off_t offset = 1;
  while (true) {
    const ssize_t n = ::pread(fd.Get(), buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::OsErrorFrom("read", file_path));
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

base::Result<SessionLockFile> TryLockSessionFile(std::string_view path) {
  if (base::TrimSpace(path).empty()) return base::Fail(kErrEmptySessionPath);
  // Named from the canonical path, so that a save, a removal guard and a
  // repair that write the session's path differently still meet one lock.
  return TryTakeSessionLockFileAt(pathidentity::Canonical(path) + ".lock");
}

base::Result<SessionLockFile> LockSessionFile(const base::Context& ctx, std::string_view path,
                                              const base::Clock& clock) {
  const base::MonoTime deadline = clock.Monotonic() + kSessionFileLockTimeout;
  while (true) {
    base::Result<SessionLockFile> lock = TryLockSessionFile(path);
    if (lock || !base::Is(lock.error(), kErrSessionFileLockHeld)) return lock;
    const base::Duration left = deadline - clock.Monotonic();
    if (left <= base::Duration::zero()) return lock;
    base::Result<void> slept =
        base::Sleep(ctx, std::min<base::Duration>(left, kSessionFileLockPollInterval), clock);
    if (!slept) return base::Fail(std::move(slept).error());
  }
}

std::string SessionMetaLockPath(std::string_view path) {
  const std::string canonical = pathidentity::Canonical(path);
  const base::Sha256Digest digest = base::Sha256(canonical);
  const std::string name =
      "." + base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 8)) +
      ".meta.lock";
  return base::JoinPath({base::DirName(canonical), name});
}

base::Result<std::string> SessionMetaLockTarget(std::string_view path, fileutil::FileOps& ops) {
  if (base::TrimSpace(path).empty()) return base::Fail(kErrEmptySessionPath);
  std::string lock_path = SessionMetaLockPath(path);
  base::Result<void> made =
      fileutil::MkdirAll(ops, base::DirName(lock_path), 0700, /*durable=*/true);
  if (!made) return base::Fail(base::Wrap(made.error(), "create session metadata dir"));
  return lock_path;
}

base::Result<filelock::Lock> LockSessionMetaPath(std::string_view path, const base::Clock& clock,
                                                 fileutil::FileOps& ops) {
  base::Result<std::string> target = SessionMetaLockTarget(path, ops);
  if (!target) return base::Fail(std::move(target).error());
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kSessionMetaLockTimeout, clock);
  base::Result<filelock::Lock> lock = filelock::Acquire(ctx, *target);
  cancel();
  if (!lock) return base::Fail(base::Wrap(lock.error(), "lock session metadata"));
  return lock;
}

base::Result<std::optional<filelock::Lock>> TryLockSessionMetaPath(std::string_view path) {
  base::Result<std::string> target = SessionMetaLockTarget(path);
  if (!target) return base::Fail(std::move(target).error());
  base::Result<filelock::Lock> lock = filelock::TryAcquire(*target);
  if (lock) return std::optional<filelock::Lock>(*std::move(lock));
  if (base::Is(lock.error(), filelock::kErrLockHeld)) return std::optional<filelock::Lock>();
  return base::Fail(base::Wrap(lock.error(), "try lock session metadata"));
}

}  // namespace quillmar::session::lease
