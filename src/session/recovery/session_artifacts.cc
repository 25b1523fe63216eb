#include "session/recovery/session_artifacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/path.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "pathidentity/canonical_path.h"
#include "session/eventlog/branch_meta.h"
#include "session/lease/lock_files.h"
#include "session/lease/session_removal_guard.h"
#include "session/recovery/remove_tree.h"
#include "session/recovery/subagent_runs.h"
#include "store/sidecar_names.h"

namespace quillmar::session::recovery {

std::vector<std::string> SessionArtifactPaths(std::string_view transcript) {
  const std::string path(base::TrimSpace(transcript));
  if (path.empty()) return {};
  std::vector<std::string> paths = {path};
  for (std::string& sidecar : store::SessionSidecarFiles(path)) paths.push_back(std::move(sidecar));
  paths.push_back(store::SessionCheckpointDir(path));
  paths.push_back(store::SessionJobsDir(path));
  paths.push_back(store::SessionInboxDir(path));
  paths.push_back(store::SessionCleanupPending(path));
  return paths;
}

base::Result<void> InitializeSessionArtifacts(std::string_view path, fileutil::FileOps& ops) {
  if (base::TrimSpace(path).empty()) return base::Fail(lease::kErrEmptySessionPath);
  const std::string canonical = pathidentity::Canonical(path);
  if (base::Result<void> made = fileutil::MkdirAll(ops, base::DirName(canonical), 0700,
                                                   /*durable=*/true);
      !made) {
    return base::Fail(base::Wrap(made.error(), "create session directory"));
  }
  base::UniqueFd fd(ops.Open(canonical, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    return base::Fail(
        base::Wrap(base::OsErrorFrom("open", canonical), "create session transcript"));
  }
  if (::close(fd.Release()) != 0) {
    base::Error closed = base::OsErrorFrom("close", canonical);
    (void)ops.Unlink(canonical);  // the new file is all there is to undo
    return base::Fail(base::Wrap(closed, "close session transcript"));
  }
  eventlog::BranchMetaWriter writer(ops);
  if (base::Result<eventlog::BranchMeta> meta = writer.Ensure(canonical); !meta) {
    // Best effort: a half-made session is better gone than listed.
    (void)RemoveSessionArtifacts(canonical, ops);
    return base::Fail(base::Wrap(meta.error(), "initialize session metadata"));
  }
  return {};
}

base::Result<void> RemoveSessionArtifacts(std::string_view path, fileutil::FileOps& ops) {
  if (base::TrimSpace(path).empty()) return {};
  const std::string canonical = pathidentity::Canonical(path);
  // Without its folder the session has no file to delete, and the guard
  // has nowhere to put its lock files.
  struct stat folder {};
  if (::stat(base::DirName(canonical).c_str(), &folder) != 0 && errno == ENOENT) return {};
  base::Result<lease::SessionRemovalGuard> guard =
      lease::TryAcquireSessionRemovalGuard(canonical, ops);
  if (!guard) return base::Fail(base::Wrap(guard.error(), "acquire session removal guard"));

  std::vector<base::Error> failures;
  for (const std::string& artifact : SessionArtifactPaths(canonical)) {
    if (base::Result<void> removed = RemoveTree(ops, artifact); !removed) {
      failures.push_back(
          base::Wrapf(removed.error(), "remove session artifact {}", base::BaseName(artifact)));
    }
  }
  if (base::Result<void> removed =
          DeleteSubagentsByParent(base::DirName(canonical), eventlog::BranchId(canonical), ops);
      !removed) {
    failures.push_back(base::Wrap(removed.error(), "remove session subagents"));
  }
  if (base::Result<void> removed = guard->RemoveSidecarsAndRelease(); !removed) {
    failures.push_back(base::Wrap(removed.error(), "remove session lock sidecars"));
  }
  guard->Release();
  if (base::Error joined = base::Join(std::move(failures))) return base::Fail(joined);
  return {};
}

}  // namespace quillmar::session::recovery
