#include "event/sync_sink.h"

#include "base/recursive_mutex.h"

namespace quillmar::event {
namespace {

class SyncSink : public Sink, public AllAuditSinks {
 public:
  explicit SyncSink(std::shared_ptr<Sink> inner) : inner_(std::move(inner)) {}

  void Emit(const Event& event) override {
    base::RecursiveMutexLock lock(mutex_);
    inner_->Emit(event);
  }

  void RecordAnchorSafetyAudit(const AnchorSafetyAudit& audit) override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordAnchorSafetyAudit(inner_.get(), audit);
  }
  void RecordCompletionReport(const CompletionReportAudit& audit) override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordCompletionReport(inner_.get(), audit);
  }
  void RecordContractShadow(const ContractShadowAudit& audit) override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordContractShadow(inner_.get(), audit);
  }
  void RecordDelegationAdmission(const DelegationAdmissionAudit& audit) override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordDelegationAdmission(inner_.get(), audit);
  }
  void RecordDelegationAudit(const auditrecord::DelegationAudit& audit) override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordDelegationAudit(inner_.get(), audit);
  }
  void RecordMemoryRecall(const MemoryRecallAudit& audit) override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordMemoryRecall(inner_.get(), audit);
  }
  void RecordOutcomeProgress(const auditrecord::OutcomeSample& sample) override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordOutcomeProgress(inner_.get(), sample);
  }
  void RecordProtocolRecovery(const ProtocolRecoveryAudit& audit) override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordProtocolRecovery(inner_.get(), audit);
  }
  void RecordReadinessAudit(const auditrecord::ReadinessAudit& audit) override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordReadinessAudit(inner_.get(), audit);
  }
  void RecordRunBudget(const RunBudgetSample& sample) override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordRunBudget(inner_.get(), sample);
  }
  void RecordSubagentLifecycle(const SubagentLifecycleInfo& info) override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordSubagentLifecycle(inner_.get(), info);
  }
  void RecordTurnCompletion() override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordTurnCompletion(inner_.get());
  }
  void RecordWorkspaceMutation(const WorkspaceMutation& mutation) override {
    base::RecursiveMutexLock lock(mutex_);
    event::RecordWorkspaceMutation(inner_.get(), mutation);
  }

 private:
  // Serialises every call into inner_ and is held while inner_ runs.
  // Recursive so that the inner sink's own call back into this wrapper, on
  // the same thread, nests instead of waiting for itself forever.
  base::RecursiveMutex mutex_;
  const std::shared_ptr<Sink> inner_;  // never null
};

}  // namespace

std::shared_ptr<Sink> Sync(std::shared_ptr<Sink> inner) {
  if (inner == nullptr) return NoopSink();
  return std::make_shared<SyncSink>(std::move(inner));
}

}  // namespace quillmar::event
