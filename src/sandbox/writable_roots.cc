#include "sandbox/writable_roots.h"

#include "base/ascii.h"
#include "base/mutex.h"
#include "base/path.h"
#include "sandbox/write_path.h"

namespace quillmar::sandbox {
namespace {

const base::ContextKey<std::vector<std::string>> kPerCallWriteRootsKey;

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> IntersectVerifiedWriteRoots(const std::vector<std::string>& roots,
                                                     const std::vector<std::string>& dirs) {
  if (roots.empty() || dirs.empty()) return {};
  std::vector<std::string> out;
  for (const std::string& root : roots) {
    for (const std::string& dir : dirs) {
      if (PathWithin(root, dir)) {
        out.push_back(dir);
      } else if (PathWithin(dir, root)) {
        out.push_back(root);
      }
    }
  }
  return CollapseWriteRoots(out);
}

}  // namespace

namespace detail {

std::vector<std::string> CanonicalDirs(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  for (const std::string& dir : dirs) {
    std::string canonical = CanonicalDir(dir);
    if (!canonical.empty()) out.push_back(std::move(canonical));
  }
  return out;
}

std::vector<std::string> VerifiedDirs(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  for (const std::string& dir : dirs) {
    std::string trimmed(base::TrimAsciiSpace(dir));
    if (trimmed.empty()) continue;
    std::string cleaned = base::CleanPath(trimmed);
    if (cleaned == "." || !base::IsAbsPath(cleaned)) continue;
    out.push_back(std::move(cleaned));
  }
  return out;
}

std::vector<std::string> StableWriteRoots(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  for (const std::string& dir : VerifiedDirs(dirs)) {
    base::Result<std::string> resolved = base::ResolveExistingPrefix(dir);
    if (resolved && SameWritePath(*resolved, dir)) out.push_back(dir);
  }
  return CollapseWriteRoots(out);
}

}  // namespace detail

WritableRootSet::WritableRootSet(const std::vector<std::string>& roots)
    : baseline_(CollapseWriteRoots(detail::CanonicalDirs(roots))) {}

WritableRootSet::WritableRootSet(Verified, std::vector<std::string> baseline)
    : baseline_(std::move(baseline)) {}

void WritableRootSet::ReplaceBaseline(const std::vector<std::string>& roots) {
  base::WriterMutexLock lock(mutex_);
  baseline_ = CollapseWriteRoots(detail::CanonicalDirs(roots));
}

void WritableRootSet::GrantVerifiedBaseline(const std::vector<std::string>& dirs) {
  if (dirs.empty()) return;
  base::WriterMutexLock lock(mutex_);
  baseline_ = CollapseWriteRoots(Concat(baseline_, detail::VerifiedDirs(dirs)));
}

void WritableRootSet::GrantSession(const std::vector<std::string>& dirs) {
  if (dirs.empty()) return;
  base::WriterMutexLock lock(mutex_);
  session_ = CollapseWriteRoots(Concat(session_, detail::CanonicalDirs(dirs)));
}

void WritableRootSet::GrantVerifiedSession(const std::vector<std::string>& dirs) {
  if (dirs.empty()) return;
  base::WriterMutexLock lock(mutex_);
  session_ = CollapseWriteRoots(Concat(session_, detail::VerifiedDirs(dirs)));
}

void WritableRootSet::ClearSession() {
  base::WriterMutexLock lock(mutex_);
  session_.clear();
}

std::vector<std::string> WritableRootSet::SessionRoots() const {
  base::ReaderMutexLock lock(mutex_);
  return session_;
}

std::vector<std::string> WritableRootSet::Snapshot() const {
  base::ReaderMutexLock lock(mutex_);
  return CollapseWriteRoots(Concat(baseline_, session_));
}

std::vector<std::string> WritableRootSet::Effective(const base::Context& ctx) const {
  return CollapseWriteRoots(Concat(Snapshot(), PerCallWriteRoots(ctx)));
}

std::vector<std::string> WritableRootSet::EffectiveSandboxRoots(const base::Context& ctx) const {
  return detail::StableWriteRoots(Effective(ctx));
}

bool WritableRootSet::Covers(const std::string& path) const {
  std::string canonical = detail::CanonicalDir(path);
  if (canonical.empty()) return false;
  for (const std::string& root : detail::StableWriteRoots(Snapshot())) {
    if (PathWithin(root, canonical)) return true;
  }
  return false;
}

std::vector<std::string> WritableRootSet::Missing(const std::vector<std::string>& dirs) const {
  if (dirs.empty()) return {};
  std::vector<std::string> roots = detail::StableWriteRoots(Snapshot());
  std::vector<std::string> out;
  for (const std::string& candidate : CollapseWriteRoots(detail::CanonicalDirs(dirs))) {
    bool covered = false;
    for (const std::string& root : roots) covered = covered || PathWithin(root, candidate);
    if (!covered) out.push_back(candidate);
  }
  return out;
}

std::unique_ptr<WritableRootSet> WritableRootSet::CloneRestricted(
    const std::vector<std::string>& dirs) const {
  std::vector<std::string> snapshot = Snapshot();
  std::vector<std::string> baseline =
      dirs.empty() ? CollapseWriteRoots(detail::VerifiedDirs(snapshot))
                   : CollapseWriteRoots(detail::VerifiedDirs(
                         IntersectVerifiedWriteRoots(snapshot, detail::CanonicalDirs(dirs))));
  return std::unique_ptr<WritableRootSet>(new WritableRootSet(Verified{}, std::move(baseline)));
}

base::Context WithPerCallWriteRoots(const base::Context& ctx,
                                    const std::vector<std::string>& roots) {
  std::vector<std::string> verified = CollapseWriteRoots(detail::VerifiedDirs(roots));
  if (verified.empty()) return ctx;
  return base::WithValue(ctx, kPerCallWriteRootsKey, std::move(verified));
}

std::vector<std::string> PerCallWriteRoots(const base::Context& ctx) {
  const std::vector<std::string>* roots = ctx.Value(kPerCallWriteRootsKey);
  return roots ? *roots : std::vector<std::string>{};
}

}  // namespace quillmar::sandbox
