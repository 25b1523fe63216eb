#include "fileutil/atomic_write.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/read_file.h"
#include "base/unique_fd.h"
#include "fileutil/replace_hooks.h"
#include "fileutil/temp_file.h"

namespace quillmar::fileutil {

namespace {

using base::Error;
using base::Fail;
using base::OsErrorFrom;
using base::Result;
using detail::TempFile;

// A rename is tried at most 13 times, waiting 20, 40, ... 240 ms between
// attempts: a linear back-off that rides out a virus scanner or indexer
// holding the target for a moment.
constexpr int kMaxRenameRetries = 12;
constexpr std::chrono::milliseconds kRenameBackoffStep{20};

std::atomic<const ReplaceHooks*> installed_hooks{nullptr};

void SleepFor(std::chrono::milliseconds wait) {
  const ReplaceHooks* hooks = installed_hooks.load();
  if (hooks != nullptr && hooks->Sleep) return hooks->Sleep(wait);
  std::this_thread::sleep_for(wait);
}

bool RenameCrossesDevice(const Error& err) {
  bool found = false;
  base::detail::WalkChain(err, [&](const Error& e) {
    const auto* os = dynamic_cast<const base::OsError*>(e.Get());
    found = os != nullptr && os->Code() == EXDEV;
    return found;
  });
  return found;
}

// Not atomic: a crash while writing can leave a partial target. Only the
// non-strict operations accept that, and only across file systems.
Result<void> CopyOnto(FileOps& ops, const std::string& source, const std::string& target) {
  base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return Fail(OsErrorFrom("open", source));
  struct stat st;
  if (::fstat(in.Get(), &st) != 0) return Fail(OsErrorFrom("stat", source));
  auto content = base::ReadAll(in.Get(), source);
  if (!content) return Fail(content.error());
  mode_t mode = st.st_mode & 0777;
  base::UniqueFd out(ops.Open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!out.Valid()) return Fail(OsErrorFrom("open", target));
  if (auto written = WriteFully(ops, out.Get(), *content, target); !written) return written;
  if (auto closed = out.Close(target); !closed) return closed;
  ::chmod(target.c_str(), mode);  // best effort: the content is what matters
  (void)ops.Unlink(source);       // best effort: the content is in place
  return {};
}

Result<void> ReplaceFileImpl(FileOps& ops, const std::string& source, const std::string& target,
                             bool allow_copy) {
  for (int attempt = 0;; ++attempt) {
    if (ops.Rename(source, target) == 0) return {};
    const int code = errno;
    Error failure = OsErrorFrom("rename", source + " " + target, code);
    if (RenameCrossesDevice(failure)) {
      if (!allow_copy) return Fail(failure);
      if (CopyOnto(ops, source, target)) return {};
      return Fail(failure);
    }
    if (attempt >= kMaxRenameRetries) return Fail(failure);
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) return Fail(failure);
    SleepFor(kRenameBackoffStep * (attempt + 1));
  }
}

// Makes a completed rename durable. A rename is not durable until its folder
// is flushed, so a failed flush is reported: the caller must not take the
// new content as saved.
Result<void> SyncParentDir(FileOps& ops, const std::string& path) {
  std::string dir = detail::DirOf(path);
  base::UniqueFd fd(ops.Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd.Valid()) {
    return Fail(base::Wrapf(OsErrorFrom("open", dir), "open parent dir for fsync {}", path));
  }
  if (ops.Fsync(fd.Get()) != 0) {
    return Fail(base::Wrapf(OsErrorFrom("fsync", dir), "fsync parent dir for {}", path));
  }
  return {};
}

// strict: no copy fallback, and the result is durable once this returns.
Result<void> AtomicWriteFileImpl(FileOps& ops, const std::string& path, std::string_view data,
                                 uint32_t perm, bool strict,
                                 std::string_view temp_prefix = detail::kAtomicTempPrefix) {
  auto temp = detail::WriteAtomicTemp(
      ops, path, data, perm, {.Named = true, .DurableDirs = strict, .Prefix = temp_prefix});
  if (!temp) return Fail(temp.error());
  if (auto moved = ReplaceFileImpl(ops, temp->Path(), path, /*allow_copy=*/!strict); !moved) {
    temp->RemoveName();
    return moved;
  }
  if (strict) return SyncParentDir(ops, path);
  return {};
}

}  // namespace

ScopedReplaceHooks::ScopedReplaceHooks(ReplaceHooks hooks) : hooks_(std::move(hooks)) {
  installed_hooks.store(&hooks_);
}

ScopedReplaceHooks::~ScopedReplaceHooks() { installed_hooks.store(nullptr); }

Result<void> AtomicWriteFile(FileOps& ops, const std::string& path, std::string_view data,
                             uint32_t perm) {
  return AtomicWriteFileImpl(ops, path, data, perm, /*strict=*/false);
}

Result<void> AtomicWriteFileStrict(FileOps& ops, const std::string& path, std::string_view data,
                                   uint32_t perm) {
  return AtomicWriteFileImpl(ops, path, data, perm, /*strict=*/true);
}

Result<void> AtomicWriteFileStrict(FileOps& ops, const std::string& path, std::string_view data,
                                   uint32_t perm, std::string_view temp_prefix) {
  return AtomicWriteFileImpl(ops, path, data, perm, /*strict=*/true, temp_prefix);
}

Result<void> AtomicCreateFile(FileOps& ops, const std::string& path, std::string_view data,
                              uint32_t perm) {
  // Unnamed when possible: the file then appears under no name but the
  // target's, and a crash leaves nothing behind.
  auto temp = detail::WriteAtomicTemp(ops, path, data, perm, {.Named = false});
  if (!temp) return Fail(temp.error());
  auto linked = temp->LinkTo(path);
  temp->RemoveName();
  if (!linked) return Fail(base::Wrapf(linked.error(), "publish new file {}", path));
  return {};
}

Result<void> AtomicOverwriteFile(FileOps& ops, const std::string& path, std::string_view data,
                                 uint32_t perm) {
  std::string resolved = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    resolved = real;
    ::free(real);
  }
  struct stat st;
  if (::stat(resolved.c_str(), &st) == 0) perm = st.st_mode & 0777;
  return AtomicWriteFileImpl(ops, resolved, data, perm, /*strict=*/false);
}

Result<void> ReplaceFile(FileOps& ops, const std::string& source, const std::string& target) {
  return ReplaceFileImpl(ops, source, target, /*allow_copy=*/true);
}

Result<void> AtomicWriteFile(const std::string& path, std::string_view data, uint32_t perm) {
  return AtomicWriteFile(DefaultFileOps(), path, data, perm);
}

Result<void> AtomicWriteFileStrict(const std::string& path, std::string_view data, uint32_t perm) {
  return AtomicWriteFileStrict(DefaultFileOps(), path, data, perm);
}

Result<void> AtomicCreateFile(const std::string& path, std::string_view data, uint32_t perm) {
  return AtomicCreateFile(DefaultFileOps(), path, data, perm);
}

Result<void> AtomicOverwriteFile(const std::string& path, std::string_view data, uint32_t perm) {
  return AtomicOverwriteFile(DefaultFileOps(), path, data, perm);
}

Result<void> ReplaceFile(const std::string& source, const std::string& target) {
  return ReplaceFile(DefaultFileOps(), source, target);
}

}  // namespace quillmar::fileutil
