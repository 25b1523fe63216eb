// Sink: where events go. Every link of the chain from a producer to a front
// end is a Sink with the single operation Emit. Audit records do not widen
// Sink: each has its own one-method interface, and producers hand records
// over through the Record* functions below, which probe the sink for that
// interface. A sink that can report whether it accepted an event implements
// CheckedSink as well.
//
// Sinks are shared (std::shared_ptr<Sink>): a chain's links hold the next
// one, and several producers hold the head. A null pointer is "no sink":
// nothing is called and nothing fails. These functions add no locking; a
// sink called from several tasks serialises itself or is wrapped by Sync
// (sync_sink.h).
#pragma once

#include <functional>
#include <memory>

#include "auditrecord/delegation_audit.h"
#include "auditrecord/outcome_sample.h"
#include "base/error.h"
#include "event/audit.h"
#include "event/event.h"

namespace quillmar::event {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Emit(const Event& event) = 0;
};

// A sink whose refusal of an event reaches the producer.
class CheckedSink {
 public:
  virtual ~CheckedSink() = default;
  // Fails when the sink refused the event.
  [[nodiscard]] virtual base::Result<void> EmitChecked(const Event& event) = 0;
};

// ---- the thirteen audit interfaces -----------------------------------------

class AnchorSafetyAuditSink {
 public:
  virtual ~AnchorSafetyAuditSink() = default;
  virtual void RecordAnchorSafetyAudit(const AnchorSafetyAudit& audit) = 0;
};

class CompletionReportAuditSink {
 public:
  virtual ~CompletionReportAuditSink() = default;
  virtual void RecordCompletionReport(const CompletionReportAudit& audit) = 0;
};

class ContractShadowAuditSink {
 public:
  virtual ~ContractShadowAuditSink() = default;
  virtual void RecordContractShadow(const ContractShadowAudit& audit) = 0;
};

class DelegationAdmissionSink {
 public:
  virtual ~DelegationAdmissionSink() = default;
  virtual void RecordDelegationAdmission(const DelegationAdmissionAudit& audit) = 0;
};

class DelegationAuditSink {
 public:
  virtual ~DelegationAuditSink() = default;
  virtual void RecordDelegationAudit(const auditrecord::DelegationAudit& audit) = 0;
};

class MemoryRecallSink {
 public:
  virtual ~MemoryRecallSink() = default;
  virtual void RecordMemoryRecall(const MemoryRecallAudit& audit) = 0;
};

class OutcomeProgressSink {
 public:
  virtual ~OutcomeProgressSink() = default;
  virtual void RecordOutcomeProgress(const auditrecord::OutcomeSample& sample) = 0;
};

class ProtocolRecoveryAuditSink {
 public:
  virtual ~ProtocolRecoveryAuditSink() = default;
  virtual void RecordProtocolRecovery(const ProtocolRecoveryAudit& audit) = 0;
};

class ReadinessAuditSink {
 public:
  virtual ~ReadinessAuditSink() = default;
  virtual void RecordReadinessAudit(const auditrecord::ReadinessAudit& audit) = 0;
};

class RunBudgetSink {
 public:
  virtual ~RunBudgetSink() = default;
  virtual void RecordRunBudget(const RunBudgetSample& sample) = 0;
};

class SubagentLifecycleAuditSink {
 public:
  virtual ~SubagentLifecycleAuditSink() = default;
  virtual void RecordSubagentLifecycle(const SubagentLifecycleInfo& info) = 0;
};

class TurnCompletionSink {
 public:
  virtual ~TurnCompletionSink() = default;
  virtual void RecordTurnCompletion() = 0;
};

class WorkspaceMutationSink {
 public:
  virtual ~WorkspaceMutationSink() = default;
  virtual void RecordWorkspaceMutation(const WorkspaceMutation& mutation) = 0;
};

// All thirteen at once, for wrappers that take every audit record.
class AllAuditSinks : public AnchorSafetyAuditSink,
                      public CompletionReportAuditSink,
                      public ContractShadowAuditSink,
                      public DelegationAdmissionSink,
                      public DelegationAuditSink,
                      public MemoryRecallSink,
                      public OutcomeProgressSink,
                      public ProtocolRecoveryAuditSink,
                      public ReadinessAuditSink,
                      public RunBudgetSink,
                      public SubagentLifecycleAuditSink,
                      public TurnCompletionSink,
                      public WorkspaceMutationSink {};

// ---- function sinks ----------------------------------------------------------

// A function used as a sink; an empty function does nothing.
class FuncSink : public Sink {
 public:
  explicit FuncSink(std::function<void(const Event&)> fn) : fn_(std::move(fn)) {}
  // Calls the function with event.
  void Emit(const Event& event) override {
    if (fn_) fn_(event);
  }

 private:
  std::function<void(const Event&)> fn_;
};

// The package's one sink that does nothing; the wrappers return it when
// given no inner sink.
std::shared_ptr<Sink> NoopSink();

// ---- handing over events and audit records -----------------------------------

// No sink: success. A CheckedSink: its verdict. Any other sink: Emit, then
// success. The only path on which a sink's refusal reaches the producer.
[[nodiscard]] base::Result<void> EmitChecked(Sink* sink, const Event& event);

// Each passes the record to the sink when it implements the matching
// interface and does nothing otherwise (audit records are best-effort). The
// sink receives a reference valid for the call; one that keeps a record
// copies it, so the caller may reuse its record and lists afterwards.
void RecordAnchorSafetyAudit(Sink* sink, const AnchorSafetyAudit& audit);
void RecordCompletionReport(Sink* sink, const CompletionReportAudit& audit);
void RecordContractShadow(Sink* sink, const ContractShadowAudit& audit);
void RecordDelegationAdmission(Sink* sink, const DelegationAdmissionAudit& audit);
void RecordDelegationAudit(Sink* sink, const auditrecord::DelegationAudit& audit);
void RecordMemoryRecall(Sink* sink, const MemoryRecallAudit& audit);
void RecordOutcomeProgress(Sink* sink, const auditrecord::OutcomeSample& sample);
void RecordProtocolRecovery(Sink* sink, const ProtocolRecoveryAudit& audit);
void RecordReadinessAudit(Sink* sink, const auditrecord::ReadinessAudit& audit);
void RecordRunBudget(Sink* sink, const RunBudgetSample& sample);
void RecordSubagentLifecycle(Sink* sink, const SubagentLifecycleInfo& info);
void RecordTurnCompletion(Sink* sink);
void RecordWorkspaceMutation(Sink* sink, const WorkspaceMutation& mutation);

}  // namespace quillmar::event
