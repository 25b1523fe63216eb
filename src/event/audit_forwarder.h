// AuditForwarder: the audit half of a sink wrapper. A wrapper that stands
// between a producer and the real consumer derives from it next to Sink and
// supplies its own Emit; every audit record then passes through it to the
// wrapped sink unchanged.
#pragma once

#include <memory>

#include "event/sink.h"

namespace quillmar::event {

class AuditForwarder : public AllAuditSinks {
 public:
  AuditForwarder() = default;
  explicit AuditForwarder(std::shared_ptr<Sink> inner) : Inner(std::move(inner)) {}

  // Each passes its record to Inner when Inner takes that kind of audit
  // record, and drops it otherwise.
  void RecordAnchorSafetyAudit(const AnchorSafetyAudit& audit) override;
  void RecordCompletionReport(const CompletionReportAudit& audit) override;
  void RecordContractShadow(const ContractShadowAudit& audit) override;
  void RecordDelegationAdmission(const DelegationAdmissionAudit& audit) override;
  void RecordDelegationAudit(const auditrecord::DelegationAudit& audit) override;
  void RecordMemoryRecall(const MemoryRecallAudit& audit) override;
  void RecordOutcomeProgress(const auditrecord::OutcomeSample& sample) override;
  void RecordProtocolRecovery(const ProtocolRecoveryAudit& audit) override;
  void RecordReadinessAudit(const auditrecord::ReadinessAudit& audit) override;
  void RecordRunBudget(const RunBudgetSample& sample) override;
  void RecordSubagentLifecycle(const SubagentLifecycleInfo& info) override;
  void RecordTurnCompletion() override;
  void RecordWorkspaceMutation(const WorkspaceMutation& mutation) override;

  // The wrapped sink; absent means every record is dropped.
  std::shared_ptr<Sink> Inner;
};

}  // namespace quillmar::event
