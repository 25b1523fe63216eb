// The reconciliation pass over a session folder: see
// session_folder_reconcile.h.
#include "session/recovery/session_folder_reconcile.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/path.h"
#include "base/text.h"
#include "fileutil/stale_temps.h"
#include "session/eventlog/atomic_write_context.h"
#include "session/lease/session_lease.h"
#include "session/recovery/recovery_trash.h"
#include "session/recovery/session_rename.h"

namespace quillmar::session::recovery {
namespace {

constexpr std::string_view kRecoveryTrashOperation = "recovery-trash:";

enum class SidecarKind { kLeaseRecord, kLeaseLock, kSaveLock };
struct SidecarRule {
  std::string_view Ending;  // the end of the file name
  std::string_view Suffix;  // removed to get the session's transcript
  SidecarKind Kind;
};
// Tested in this order.
constexpr SidecarRule kSidecarRules[] = {
    {".jsonl.lease.json", ".lease.json", SidecarKind::kLeaseRecord},
    {".jsonl.lease.lock", ".lease.lock", SidecarKind::kLeaseLock},
    {".jsonl.lock", ".lock", SidecarKind::kSaveLock},
};

base::Result<void> RemoveIfStale(const SidecarRule& rule, const std::string& sidecar,
                                 const base::Clock& clock) {
  const std::string session = sidecar.substr(0, sidecar.size() - rule.Suffix.size());
  switch (rule.Kind) {
    case SidecarKind::kLeaseRecord:
      return lease::RemoveStaleSessionLeaseInfoSidecar(session, sidecar);
    case SidecarKind::kLeaseLock:
      return lease::RemoveStaleSessionLeaseLockSidecar(session, sidecar);
    case SidecarKind::kSaveLock:
      return lease::RemoveStaleSessionLockSidecar(session, sidecar, clock);
  }
  return {};
}

base::Result<void> Joined(std::vector<base::Error> errs) {
  if (errs.empty()) return {};
  return base::Fail(base::Join(std::move(errs)));
}

}  // namespace

base::Result<void> ReconcileSessionSidecars(std::string_view folder,
                                            const SessionFolderReconcileOptions& options) {
  const std::string dir(base::TrimSpace(folder));
  if (dir.empty()) return {};
  const base::Clock& clock = options.Clock != nullptr ? *options.Clock : base::SystemClock();
  std::vector<base::Error> errs;
  if (base::Result<void> renamed =
          ReconcileOverlongSessionFilenames(dir, SessionRenameOptions{.Clock = &clock});
      !renamed) {
    errs.push_back(std::move(renamed).error());
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) {
      errs.push_back(base::OsErrorFrom("read dir", dir, ec.value()));
    }
    return Joined(std::move(errs));
  }
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    names.push_back(it->path().filename());
  }
  if (ec) errs.push_back(base::OsErrorFrom("read dir", dir, ec.value()));
  std::sort(names.begin(), names.end());
  // Temporary files of writers that died between creating and renaming
  // them; a live writer's is locked and stays.
  fileutil::SweepStaleTempsNamed(dir, eventlog::IsSessionTempName, clock);
  for (const std::string& name : names) {
    for (const SidecarRule& rule : kSidecarRules) {
      if (!name.ends_with(rule.Ending)) continue;
      const std::string sidecar = base::JoinPath({dir, name});
      if (base::Result<void> removed = RemoveIfStale(rule, sidecar, clock); !removed) {
        errs.push_back(base::Wrapf(removed.error(), "{}", sidecar));
      }
      break;
    }
  }
  return Joined(std::move(errs));
}

base::Result<void> ReconcileCleanupPending(std::string_view folder, const CleanupFinish& finish,
                                           const SessionFolderReconcileOptions& options) {
  std::vector<base::Error> errs;
  if (base::Result<void> sidecars = ReconcileSessionSidecars(folder, options); !sidecars) {
    errs.push_back(std::move(sidecars).error());
  }
  const base::Clock& clock = options.Clock != nullptr ? *options.Clock : base::SystemClock();
  if (base::Result<void> stages =
          ReconcileRecoveryTrashStages(folder, fileutil::DefaultFileOps(), clock);
      !stages) {
    errs.push_back(std::move(stages).error());
  }
  base::Result<std::vector<listing::CleanupPendingInfo>> markers =
      listing::ListCleanupPending(folder);
  if (!markers) {
    errs.push_back(std::move(markers).error());
    return Joined(std::move(errs));
  }
  for (const listing::CleanupPendingInfo& marker : *markers) {
    base::Result<void> finished;
    if (marker.Meta.Operation.starts_with(kRecoveryTrashOperation)) {
      base::Result<bool> trashed =
          ReconcileRecoveryTrashPending(marker, fileutil::DefaultFileOps(), clock);
      if (!trashed) finished = base::Fail(std::move(trashed).error());
    } else if (finish) {
      finished = finish(marker);
    }
    if (!finished) errs.push_back(base::Wrapf(finished.error(), "{}", marker.SessionPath));
  }
  return Joined(std::move(errs));
}

}  // namespace quillmar::session::recovery
