#include "event/sink.h"

namespace quillmar::event {
namespace {

// Calls (target->*method)(args...) when sink implements Interface.
template <class Interface, class Method, class... Args>
void Probe(Sink* sink, Method method, const Args&... args) {
  if (sink == nullptr) return;
  if (auto* target = dynamic_cast<Interface*>(sink)) (target->*method)(args...);
}

}  // namespace

std::shared_ptr<Sink> NoopSink() {
  static const std::shared_ptr<Sink> kNoop = std::make_shared<FuncSink>(nullptr);
  return kNoop;
}

base::Result<void> EmitChecked(Sink* sink, const Event& event) {
  if (sink == nullptr) return {};
  if (auto* checked = dynamic_cast<CheckedSink*>(sink)) return checked->EmitChecked(event);
  sink->Emit(event);
  return {};
}

void RecordAnchorSafetyAudit(Sink* sink, const AnchorSafetyAudit& audit) {
  Probe<AnchorSafetyAuditSink>(sink, &AnchorSafetyAuditSink::RecordAnchorSafetyAudit, audit);
}

void RecordCompletionReport(Sink* sink, const CompletionReportAudit& audit) {
  Probe<CompletionReportAuditSink>(sink, &CompletionReportAuditSink::RecordCompletionReport, audit);
}

void RecordContractShadow(Sink* sink, const ContractShadowAudit& audit) {
  Probe<ContractShadowAuditSink>(sink, &ContractShadowAuditSink::RecordContractShadow, audit);
}

void RecordDelegationAdmission(Sink* sink, const DelegationAdmissionAudit& audit) {
  Probe<DelegationAdmissionSink>(sink, &DelegationAdmissionSink::RecordDelegationAdmission, audit);
}

void RecordDelegationAudit(Sink* sink, const auditrecord::DelegationAudit& audit) {
  Probe<DelegationAuditSink>(sink, &DelegationAuditSink::RecordDelegationAudit, audit);
}

void RecordMemoryRecall(Sink* sink, const MemoryRecallAudit& audit) {
  Probe<MemoryRecallSink>(sink, &MemoryRecallSink::RecordMemoryRecall, audit);
}

void RecordOutcomeProgress(Sink* sink, const auditrecord::OutcomeSample& sample) {
  Probe<OutcomeProgressSink>(sink, &OutcomeProgressSink::RecordOutcomeProgress, sample);
}

void RecordProtocolRecovery(Sink* sink, const ProtocolRecoveryAudit& audit) {
  Probe<ProtocolRecoveryAuditSink>(sink, &ProtocolRecoveryAuditSink::RecordProtocolRecovery, audit);
}

void RecordReadinessAudit(Sink* sink, const auditrecord::ReadinessAudit& audit) {
  Probe<ReadinessAuditSink>(sink, &ReadinessAuditSink::RecordReadinessAudit, audit);
}

void RecordRunBudget(Sink* sink, const RunBudgetSample& sample) {
  Probe<RunBudgetSink>(sink, &RunBudgetSink::RecordRunBudget, sample);
}

void RecordSubagentLifecycle(Sink* sink, const SubagentLifecycleInfo& info) {
  Probe<SubagentLifecycleAuditSink>(sink, &SubagentLifecycleAuditSink::RecordSubagentLifecycle,
                                    info);
}

void RecordTurnCompletion(Sink* sink) {
  Probe<TurnCompletionSink>(sink, &TurnCompletionSink::RecordTurnCompletion);
}

void RecordWorkspaceMutation(Sink* sink, const WorkspaceMutation& mutation) {
  Probe<WorkspaceMutationSink>(sink, &WorkspaceMutationSink::RecordWorkspaceMutation, mutation);
}

}  // namespace quillmar::event
