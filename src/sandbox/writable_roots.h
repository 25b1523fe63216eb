// The directories into which the agent's writing tools and its shell may
// write, in three layers: the baseline (roots the runtime was built with and
// project approvals), the session roots (approved for this conversation
// session) and per-call roots (approved once, carried only by the context of
// one tool call). One set per runtime, shared by every tool call and the
// approval flow.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/shared_mutex.h"
#include "base/thread_annotations.h"

namespace quillmar::sandbox {

class WritableRootSet {
 public:
  // baseline = collapse(canonical(roots)); no session roots.
  explicit WritableRootSet(const std::vector<std::string>& roots);

  // The baseline becomes collapse(canonical(roots)); session roots stay.
  void ReplaceBaseline(const std::vector<std::string>& roots);
  // Directories established by EnsureWriteDir: cleaned, never resolved.
  void GrantVerifiedBaseline(const std::vector<std::string>& dirs);
  // Adds session roots: resolved to their canonical form.
  void GrantSession(const std::vector<std::string>& dirs);
  // Adds session roots established by EnsureWriteDir: cleaned, never resolved.
  void GrantVerifiedSession(const std::vector<std::string>& dirs);
  // Drops every session root; the baseline stays.
  void ClearSession();

  // The session roots, collapsed.
  std::vector<std::string> SessionRoots() const;
  // collapse(baseline followed by session).
  std::vector<std::string> Snapshot() const;
  // Snapshot plus the context's per-call roots, collapsed.
  std::vector<std::string> Effective(const base::Context& ctx) const;
  // Effective, keeping only roots that still resolve to themselves: a root
  // replaced on disk by a link to elsewhere drops out.
  std::vector<std::string> EffectiveSandboxRoots(const base::Context& ctx) const;
  // Whether a stable baseline or session root contains path (per-call roots
  // do not count).
  bool Covers(const std::string& path) const;
  // The requested directories no stable root contains, outermost first seen.
  std::vector<std::string> Missing(const std::vector<std::string>& dirs) const;
  // A set for a sub-agent: the roots narrowed to dirs (all roots when dirs is
  // empty); the parent's session roots become the child's baseline.
  std::unique_ptr<WritableRootSet> CloneRestricted(const std::vector<std::string>& dirs) const;

 private:
  struct Verified {};
  WritableRootSet(Verified, std::vector<std::string> baseline);

  mutable base::SharedMutex mutex_;  // guards baseline_ and session_
  std::vector<std::string> baseline_ GUARDED_BY(mutex_);
  std::vector<std::string> session_ GUARDED_BY(mutex_);
};

// A context carrying roots approved for one call only (cleaned, absolute
// entries). An empty list gives the context back unchanged.
base::Context WithPerCallWriteRoots(const base::Context& ctx,
                                    const std::vector<std::string>& roots);
// The per-call roots the context carries (innermost), for callers that have
// no root set.
std::vector<std::string> PerCallWriteRoots(const base::Context& ctx);

namespace detail {
// The canonical form of each non-empty directory (CanonicalDir).
std::vector<std::string> CanonicalDirs(const std::vector<std::string>& dirs);
// The trimmed, cleaned absolute directories; relative and empty ones dropped.
std::vector<std::string> VerifiedDirs(const std::vector<std::string>& dirs);
// The verified directories that still resolve to themselves, collapsed.
std::vector<std::string> StableWriteRoots(const std::vector<std::string>& dirs);
}  // namespace detail

}  // namespace quillmar::sandbox
