// Recovery of items left in flight by an owner inside this process that
// gave them up without finishing them.
#include <set>

#include "base/mutex.h"
#include "sessioninbox/errors.h"
#include "sessioninbox/ids.h"
#include "sessioninbox/manifest.h"
#include "sessioninbox/run_presence.h"
#include "sessioninbox/store.h"

namespace quillmar::sessioninbox {

base::Result<int> Store::RecoverOrphanedInFlightOwnedBy(const OwnershipPredicate& owns) {
  auto orphan = [&](const InboxItemMeta& item) {
    return IsInFlightState(item.State) && !(owns && owns(item.Id));
  };
  base::MutexLock guard(mu_);
  bool any = false;
  for (const InboxItemMeta& item : man_.Items) any = any || orphan(item);
  if (!any) return 0;
  base::Result<filelock::Lock> lock = BeginDiskTransactionLocked();
  if (!lock) return base::Fail(lock.error());
  if (base::Result<void> mutable_ok = MutableLocked(); !mutable_ok) {
    return base::Fail(mutable_ok.error());
  }
  Manifest copy = man_;
  const base::WallTime now = Now();
  std::int64_t recovered = 0;
  for (InboxItemMeta& item : copy.Items) {
    if (!orphan(item)) continue;
    // An item another live process holds is that process's to finish; the
    // owner asked here speaks only for this run.
    std::string holder = FirstNonEmpty({item.RunId, copy.RunId});
    if (!holder.empty() && holder != run_id_ && RunIsLive(dir_, holder)) continue;
    item.State = std::string(kStateUncertain);
    item.BlockReason = std::string(kOrphanedReason);
    item.UpdatedAt = now;
    ++recovered;
  }
  if (recovered == 0) return 0;
  copy.Paused = true;
  copy.Recovered = true;
  copy.RecoveredCount =
      std::min(copy.RecoveredCount + recovered, static_cast<std::int64_t>(copy.Items.size()));
  if (base::Result<void> committed = CommitManifestLocked(std::move(copy)); !committed) {
    return base::Fail(committed.error());
  }
  NotifyLocked(SnapshotLocked());
  return static_cast<int>(recovered);
}

base::Result<int> Store::RecoverOrphanedInFlight(const std::vector<std::string>& active) {
  std::set<std::string, std::less<>> ids;
  for (const std::string& id : active) {
    if (!id.empty()) ids.insert(id);
  }
  return RecoverOrphanedInFlightOwnedBy(
      [&ids](std::string_view id) { return ids.find(id) != ids.end(); });
}

}  // namespace quillmar::sessioninbox
