// The locks that keep the writes of several processes to one session apart:
// an in-process mutex per session path, and three lock files beside the
// transcript, all exclusive:
//   - the save lock, "<canonical transcript>.lock", held for one save or
//     whole-file rewrite of the session;
//   - the metadata lock, ".<16 hex digits>.meta.lock" in the session folder
//     (named from the canonical path, so every written form of a path meets
//     the same file), held for each read-modify-write of the ".meta" file;
//   - the lease lock, "<canonical transcript>.lease.lock", held for the life
//     of the one-writer session lease, carrying the holder's owner record
//     from byte 1 on.
//
// Lock order, outermost first: lease lock, in-process save mutex, save lock
// file, metadata lock. Only the save lock file and the metadata lock are
// waited for (5 s each); the "Try" forms never wait.
//
// Each file lock is an open-file-description lock on byte 0, so it excludes
// every other open file (a second one in the same process too) and the
// kernel drops it when the holder dies: a leftover file is simply taken by
// the next user. Because the save and lease lock files are deleted by their
// holders, a lock taken on a file is kept only when the path still names
// that same file afterwards; otherwise it is dropped and the path opened
// again, so a waiter that locked a deleted file never believes it holds the
// lock alongside the one that locked its replacement.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "filelock/file_lock.h"
#include "fileutil/file_ops.h"

namespace quillmar::session::lease {

// "session file lock held": the save lock (or a lock file taken with
// TryTakeSessionLockFileAt) is held elsewhere. Match with base::Is.
extern const base::Error kErrSessionFileLockHeld;
// "session lease held by another runtime".
extern const base::Error kErrSessionLeaseHeld;
// "empty session path".
extern const base::Error kErrEmptySessionPath;

inline constexpr std::chrono::seconds kSessionFileLockTimeout{5};
inline constexpr std::chrono::milliseconds kSessionFileLockPollInterval{25};
inline constexpr std::chrono::seconds kSessionMetaLockTimeout{5};

// The in-process save mutex of a session (keyed by the canonical path),
// held until destroyed. It guards files, not members, and moves between
// scopes, so the analysis does not track it.
class SavePathLock {
 public:
  SavePathLock(SavePathLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  SavePathLock& operator=(SavePathLock&& other) noexcept;
  ~SavePathLock() { Unlock(); }

 private:
  friend SavePathLock LockSessionSavePath(std::string_view path);
  friend std::optional<SavePathLock> TryLockSessionSavePath(std::string_view path);
  // Takes over held, which the caller has locked.
  explicit SavePathLock(base::Mutex* held) : mutex_(held) {}
  void Unlock() NO_THREAD_SAFETY_ANALYSIS;

  base::Mutex* mutex_;  // null once moved from
};
SavePathLock LockSessionSavePath(std::string_view path);
std::optional<SavePathLock> TryLockSessionSavePath(std::string_view path);

// A held lock file. Unlocked (the file kept) when destroyed.
class SessionLockFile {
 public:
  SessionLockFile() = default;
  SessionLockFile(base::UniqueFd fd, std::string path, fileutil::FileOps& ops)
      : fd_(std::move(fd)), path_(std::move(path)), ops_(&ops) {}
  SessionLockFile(SessionLockFile&&) noexcept = default;
  SessionLockFile& operator=(SessionLockFile&& other) noexcept;
  ~SessionLockFile() { Unlock(); }

  bool Held() const { return fd_.Valid(); }
  const std::string& Path() const { return path_; }
  // Drops the lock; the file stays.
  void Unlock();
  // Deletes the file while still holding it, then drops the lock. A file
  // already gone is no error; a failed deletion is returned after the lock
  // is dropped.
  [[nodiscard]] base::Result<void> RemoveAndUnlock();
  // Replaces the content with one space (the locked byte) followed by data,
  // in one write, and flushes it to disk. "lease lock not held" when not
  // held; "lease owner info: short write N of M bytes" when cut short.
  [[nodiscard]] base::Result<void> WriteOwnerInfo(std::string_view data);

 private:
  base::UniqueFd fd_;
  std::string path_;
  fileutil::FileOps* ops_ = nullptr;
};

// One attempt on exactly file_path (created 0600 when missing).
// kErrSessionFileLockHeld when another open file holds it.
[[nodiscard]] base::Result<SessionLockFile> TryTakeSessionLockFileAt(
    const std::string& file_path, fileutil::FileOps& ops = fileutil::DefaultFileOps());
// The lease lock of a (canonical) session path; held elsewhere is
// kErrSessionLeaseHeld.
[[nodiscard]] base::Result<SessionLockFile> TryTakeSessionLeaseLock(std::string_view path);
// Whether anybody holds the lease, without becoming its holder for longer
// than the returned lock lives: kErrSessionLeaseHeld when held. A missing
// file is not created: the lease is free and the returned lock unheld.
[[nodiscard]] base::Result<SessionLockFile> TryLockSessionLeaseFile(std::string_view path);
// The owner record of a lease lock file (everything from byte 1), readable
// while another process holds the lock. A missing file matches
// base::kErrNotExist.
[[nodiscard]] base::Result<std::string> ReadSessionLeaseLockFile(const std::string& file_path);

// One attempt on the save lock, the canonical path + ".lock".
[[nodiscard]] base::Result<SessionLockFile> TryLockSessionFile(std::string_view path);
// Retries TryLockSessionFile every kSessionFileLockPollInterval for at most
// kSessionFileLockTimeout (kErrSessionFileLockHeld then), or until ctx ends.
[[nodiscard]] base::Result<SessionLockFile> LockSessionFile(
    const base::Context& ctx, std::string_view path,
    const base::Clock& clock = base::SystemClock());

// The metadata lock file of a session path: "." + the first 8 bytes of the
// SHA-256 of the canonical path in hex + ".meta.lock", in the canonical
// path's folder.
std::string SessionMetaLockPath(std::string_view path);
// SessionMetaLockPath after making its folder ("create session metadata
// dir: ..."); kErrEmptySessionPath for a blank path. The folders it makes
// are made durable: the metadata written into them must not vanish with
// its folder in a power cut.
[[nodiscard]] base::Result<std::string> SessionMetaLockTarget(
    std::string_view path, fileutil::FileOps& ops = fileutil::DefaultFileOps());
// Waits at most kSessionMetaLockTimeout for the metadata lock ("lock session
// metadata: ..." after that).
[[nodiscard]] base::Result<filelock::Lock> LockSessionMetaPath(
    std::string_view path, const base::Clock& clock = base::SystemClock(),
    fileutil::FileOps& ops = fileutil::DefaultFileOps());
// One attempt: nothing when held elsewhere.
[[nodiscard]] base::Result<std::optional<filelock::Lock>> TryLockSessionMetaPath(
    std::string_view path);

}  // namespace quillmar::session::lease
