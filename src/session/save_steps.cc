#include "session/save_steps.h"

#include "base/error.h"

namespace quillmar::session {
namespace {

// The steps whose owners have not been built yet say so instead of
// pretending: a save through them fails at the write decision.
const base::Error kErrSaveStepMissing = base::New("session save step not available");

class StoreSaveSteps final : public SaveSteps {
 public:
  base::Result<std::function<void()>> RequireWriteAuthorityForSave(Session&,
                                                                   std::string_view) override {
    return std::function<void()>([] {});
  }
  void ObserveUnleasedSessionWrite(std::string_view, SaveMode) override {}
  base::Result<void> HealEmptyCheckpointFromWal(std::string_view) override { return {}; }
  base::Result<EventLogState> ProbeEventLog(std::string_view) override {
    return EventLogState{.Usable = false};
  }
  base::Result<void> RepairEventLogTail(std::string_view) override { return {}; }
  base::Result<SaveDecision> ClassifySnapshotWriteForCommit(Session&, std::string_view,
                                                            std::span<const Message>, uint64_t,
                                                            bool, SaveMode,
                                                            const base::Sha256Digest&) override {
    return base::Fail(kErrSaveStepMissing);
  }
  base::Result<void> AppendAppendEvent(std::string_view, int64_t, std::span<const Message>, int64_t,
                                       const base::Sha256Digest&) override {
    return base::Fail(kErrSaveStepMissing);
  }
  base::Result<void> AppendReplaceEvent(std::string_view, std::span<const Message>, int64_t,
                                        std::string_view, const base::Sha256Digest&) override {
    return base::Fail(kErrSaveStepMissing);
  }
  base::Result<void> CompactEventLog(std::string_view, std::span<const Message>, int64_t,
                                     std::string_view, const base::Sha256Digest&) override {
    return base::Fail(kErrSaveStepMissing);
  }
  base::Result<void> WriteEventIndex(std::string_view, std::span<const Message>, int64_t,
                                     const base::Sha256Digest&) override {
    return base::Fail(kErrSaveStepMissing);
  }
  base::Result<bool> AppendDisplayReadModel(std::string_view, std::span<const Message>, int64_t,
                                            int64_t) override {
    return false;
  }
  base::Result<void> RefreshDisplayIndex(std::string_view, std::span<const Message>, int64_t,
                                         int64_t, const base::Sha256Digest&) override {
    return base::Fail(kErrSaveStepMissing);
  }
  std::optional<int64_t> DisplayIndexMessageCount(std::string_view) override {
    return std::nullopt;
  }
  void PersistListingProjection(std::string_view, std::span<const Message>, int64_t,
                                std::string_view) override {}
  base::Result<std::function<void()>> TryAcquireSessionLease(std::string_view) override {
    return base::Fail(kErrSaveStepMissing);
  }
};

}  // namespace

SaveSteps& DefaultSaveSteps() {
  static StoreSaveSteps steps;
  return steps;
}

}  // namespace quillmar::session
