#include "event/audit_forwarder.h"

namespace quillmar::event {

void AuditForwarder::RecordAnchorSafetyAudit(const AnchorSafetyAudit& audit) {
  event::RecordAnchorSafetyAudit(Inner.get(), audit);
}

void AuditForwarder::RecordCompletionReport(const CompletionReportAudit& audit) {
  event::RecordCompletionReport(Inner.get(), audit);
}

void AuditForwarder::RecordContractShadow(const ContractShadowAudit& audit) {
  event::RecordContractShadow(Inner.get(), audit);
}

void AuditForwarder::RecordDelegationAdmission(const DelegationAdmissionAudit& audit) {
  event::RecordDelegationAdmission(Inner.get(), audit);
}

void AuditForwarder::RecordDelegationAudit(const auditrecord::DelegationAudit& audit) {
  event::RecordDelegationAudit(Inner.get(), audit);
}

void AuditForwarder::RecordMemoryRecall(const MemoryRecallAudit& audit) {
  event::RecordMemoryRecall(Inner.get(), audit);
}

void AuditForwarder::RecordOutcomeProgress(const auditrecord::OutcomeSample& sample) {
  event::RecordOutcomeProgress(Inner.get(), sample);
}

void AuditForwarder::RecordProtocolRecovery(const ProtocolRecoveryAudit& audit) {
  event::RecordProtocolRecovery(Inner.get(), audit);
}

void AuditForwarder::RecordReadinessAudit(const auditrecord::ReadinessAudit& audit) {
  event::RecordReadinessAudit(Inner.get(), audit);
}

void AuditForwarder::RecordRunBudget(const RunBudgetSample& sample) {
  event::RecordRunBudget(Inner.get(), sample);
}

void AuditForwarder::RecordSubagentLifecycle(const SubagentLifecycleInfo& info) {
  event::RecordSubagentLifecycle(Inner.get(), info);
}

void AuditForwarder::RecordTurnCompletion() { event::RecordTurnCompletion(Inner.get()); }

void AuditForwarder::RecordWorkspaceMutation(const WorkspaceMutation& mutation) {
  event::RecordWorkspaceMutation(Inner.get(), mutation);
}

}  // namespace quillmar::event
