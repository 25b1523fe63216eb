#include "fileutil/atomic_write.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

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

int Rename(const std::string& source, const std::string& target) {
  const ReplaceHooks* hooks = installed_hooks.load();
  if (hooks != nullptr && hooks->Rename) return hooks->Rename(source, target);
  return SystemRename(source, target);
}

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

Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsErrorFrom("read", path));
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

// Not atomic: a crash while writing can leave a partial target. Only the
// non-strict operations accept that, and only across file systems.
Result<void> CopyOnto(const std::string& source, const std::string& target) {
  base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return Fail(OsErrorFrom("open", source));
  struct stat st;
  if (::fstat(in.Get(), &st) != 0) return Fail(OsErrorFrom("stat", source));
  auto content = ReadAll(in.Get(), source);
  if (!content) return Fail(content.error());
  mode_t mode = st.st_mode & 0777;
  base::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!out.Valid()) return Fail(OsErrorFrom("open", target));
  std::string_view rest = *content;
  while (!rest.empty()) {
    ssize_t n = ::write(out.Get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsErrorFrom("write", target));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (auto closed = out.Close(target); !closed) return closed;
  ::chmod(target.c_str(), mode);
  ::unlink(source.c_str());
  return {};
}

Result<void> ReplaceFileImpl(const std::string& source, const std::string& target,
                             bool allow_copy) {
  for (int attempt = 0;; ++attempt) {
    int code = Rename(source, target);
    if (code == 0) return {};
    Error failure = OsErrorFrom("rename", source + " " + target, code);
    if (RenameCrossesDevice(failure)) {
      if (!allow_copy) return Fail(failure);
      if (CopyOnto(source, target)) return {};
      return Fail(failure);
    }
    if (attempt >= kMaxRenameRetries) return Fail(failure);
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) return Fail(failure);
    SleepFor(kRenameBackoffStep * (attempt + 1));
  }
}

// Makes a completed rename durable. Only the open can fail; the result of
// the flush itself is deliberately not reported.
Result<void> SyncParentDir(const std::string& path) {
  std::string dir = detail::DirOf(path);
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) {
    return Fail(base::Wrapf(OsErrorFrom("open", dir), "open parent dir for fsync {}", path));
  }
  ::fsync(fd.Get());
  return {};
}

Result<void> AtomicWriteFileImpl(const std::string& path, std::string_view data, uint32_t perm,
                                 bool allow_copy) {
  auto temp = detail::WriteAtomicTemp(path, data, perm, /*named=*/true);
  if (!temp) return Fail(temp.error());
  if (auto moved = ReplaceFileImpl(temp->Path(), path, allow_copy); !moved) {
    temp->RemoveName();
    return moved;
  }
  // The file is in place; syncing its folder only narrows the crash window.
  if (!allow_copy) (void)SyncParentDir(path);
  return {};
}

}  // namespace

int SystemRename(const std::string& source, const std::string& target) {
  return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

ScopedReplaceHooks::ScopedReplaceHooks(ReplaceHooks hooks) : hooks_(std::move(hooks)) {
  installed_hooks.store(&hooks_);
}

ScopedReplaceHooks::~ScopedReplaceHooks() { installed_hooks.store(nullptr); }

Result<void> AtomicWriteFile(const std::string& path, std::string_view data, uint32_t perm) {
  return AtomicWriteFileImpl(path, data, perm, /*allow_copy=*/true);
}

Result<void> AtomicWriteFileStrict(const std::string& path, std::string_view data, uint32_t perm) {
  return AtomicWriteFileImpl(path, data, perm, /*allow_copy=*/false);
}

Result<void> AtomicCreateFile(const std::string& path, std::string_view data, uint32_t perm) {
  // Unnamed when possible: the file then appears under no name but the
  // target's, and a crash leaves nothing behind.
  auto temp = detail::WriteAtomicTemp(path, data, perm, /*named=*/false);
  if (!temp) return Fail(temp.error());
  auto linked = temp->LinkTo(path);
  temp->RemoveName();
  if (!linked) return Fail(base::Wrapf(linked.error(), "publish new file {}", path));
  return {};
}

Result<void> AtomicOverwriteFile(const std::string& path, std::string_view data, uint32_t perm) {
  std::string resolved = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    resolved = real;
    ::free(real);
  }
  struct stat st;
  if (::stat(resolved.c_str(), &st) == 0) perm = st.st_mode & 0777;
  return AtomicWriteFileImpl(resolved, data, perm, /*allow_copy=*/true);
}

Result<void> ReplaceFile(const std::string& source, const std::string& target) {
  return ReplaceFileImpl(source, target, /*allow_copy=*/true);
}

}  // namespace quillmar::fileutil
