#include "session/listing_repair.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/crypto.h"
#include "base/text.h"
#include "store/sidecar_names.h"

namespace quillmar::session {

const base::Error kErrSessionListingRepairBusy = base::New("session listing repair source is busy");

namespace {

int64_t UnixNanos(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace

SessionListingRepairLocks::SessionListingRepairLocks(SavePathLock save_mutex,
                                                     SessionLockFile save_file,
                                                     filelock::Lock meta_lock)
    : save_mutex_(std::move(save_mutex)),
      save_file_(std::move(save_file)),
      meta_lock_(std::move(meta_lock)) {}

void SessionListingRepairLocks::Release() {
  meta_lock_.Release();
  save_file_.Unlock();
  save_mutex_.reset();
}

base::Result<SessionListingRepairLocks> LockSessionListingRepair(std::string_view path) {
  std::optional<SavePathLock> save_mutex = TryLockSessionSavePath(path);
  if (!save_mutex) return base::Fail(kErrSessionListingRepairBusy);
  base::Result<SessionLockFile> save_file = TryLockSessionFile(path);
  if (!save_file) {
    if (base::Is(save_file.error(), kErrSessionFileLockHeld)) {
      return base::Fail(kErrSessionListingRepairBusy);
    }
    return base::Fail(std::move(save_file).error());
  }
  base::Result<std::optional<filelock::Lock>> meta_lock = TryLockSessionMetaPath(path);
  if (!meta_lock) return base::Fail(std::move(meta_lock).error());
  if (!meta_lock->has_value()) return base::Fail(kErrSessionListingRepairBusy);
  return SessionListingRepairLocks(*std::move(save_mutex), *std::move(save_file),
                                   **std::move(meta_lock));
}

std::string SessionListingCatalogFileFingerprint(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "";
  return fmt::format("{}:{}", static_cast<int64_t>(info.st_size), UnixNanos(info));
}

std::string SessionListingCatalogContentFingerprint(std::string_view path) {
  const std::string transcript(base::TrimSpace(path));
  return SessionListingCatalogFileFingerprint(transcript) + "|" +
         SessionListingCatalogFileFingerprint(store::SessionEventLog(transcript));
}

base::Result<std::string> SessionRepairContentFingerprint(std::string_view path) {
  const std::string transcript(base::TrimSpace(path));
  base::Sha256Hasher hasher;
  for (const std::string& file : {transcript, store::SessionEventLog(transcript)}) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
      if (errno != ENOENT) return base::Fail(base::OsErrorFrom("stat", file));
      hasher.Update(std::string_view("missing\0", 8));
      continue;
    }
    const std::string fields = fmt::format("{}", static_cast<int64_t>(info.st_size)) + '\0' +
                               fmt::format("{}", UnixNanos(info)) + '\0' +
                               fmt::format("{}", info.st_mode) + '\0';
    hasher.Update(fields);
  }
  return base::HexEncode(hasher.Finish());
}

base::Result<SessionListingGeneration> TryLockSessionListingGeneration(std::string_view path) {
  const std::string transcript(base::TrimSpace(path));
  if (transcript.empty()) return base::Fail(kErrEmptySessionPath);
  base::Result<SessionListingRepairLocks> locks = LockSessionListingRepair(transcript);
  if (!locks) return base::Fail(std::move(locks).error());
  return SessionListingGeneration{
      .ContentFingerprint = SessionListingCatalogContentFingerprint(transcript),
      .MetaFingerprint = SessionListingCatalogFileFingerprint(transcript + ".meta"),
      .Locks = *std::move(locks)};
}

}  // namespace quillmar::session
