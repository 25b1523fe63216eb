// Sinks for tests of code that emits events: a recorder that keeps
// everything it receives, in order, and lets a test wait for deliveries made
// on other threads.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "event/sink.h"

namespace quillmar::event::testing {

// Records events and audit records in arrival order; safe for calls from
// several threads.
class RecordingSink : public Sink, public AllAuditSinks {
 public:
  struct Entry {
    std::string What;  // "event" or the audit operation's name
    Event Event;       // for "event"
  };

  void Emit(const Event& event) override { Add({"event", event}); }

  void RecordAnchorSafetyAudit(const AnchorSafetyAudit&) override {
    Add({"RecordAnchorSafetyAudit", {}});
  }
  void RecordCompletionReport(const CompletionReportAudit&) override {
    Add({"RecordCompletionReport", {}});
  }
  void RecordContractShadow(const ContractShadowAudit&) override {
    Add({"RecordContractShadow", {}});
  }
  void RecordDelegationAdmission(const DelegationAdmissionAudit&) override {
    Add({"RecordDelegationAdmission", {}});
  }
  void RecordDelegationAudit(const auditrecord::DelegationAudit&) override {
    Add({"RecordDelegationAudit", {}});
  }
  void RecordMemoryRecall(const MemoryRecallAudit&) override { Add({"RecordMemoryRecall", {}}); }
  void RecordOutcomeProgress(const auditrecord::OutcomeSample&) override {
    Add({"RecordOutcomeProgress", {}});
  }
  void RecordProtocolRecovery(const ProtocolRecoveryAudit&) override {
    Add({"RecordProtocolRecovery", {}});
  }
  void RecordReadinessAudit(const auditrecord::ReadinessAudit&) override {
    Add({"RecordReadinessAudit", {}});
  }
  void RecordRunBudget(const RunBudgetSample&) override { Add({"RecordRunBudget", {}}); }
  void RecordSubagentLifecycle(const SubagentLifecycleInfo&) override {
    Add({"RecordSubagentLifecycle", {}});
  }
  void RecordTurnCompletion() override { Add({"RecordTurnCompletion", {}}); }
  void RecordWorkspaceMutation(const WorkspaceMutation& mutation) override {
    base::MutexLock lock(mutex_);
    mutations_.push_back(mutation);
    AddLocked({"RecordWorkspaceMutation", {}});
  }

  std::vector<Entry> Entries() const {
    base::MutexLock lock(mutex_);
    return entries_;
  }
  std::vector<Event> Events() const {
    base::MutexLock lock(mutex_);
    std::vector<Event> events;
    for (const Entry& e : entries_) {
      if (e.What == "event") events.push_back(e.Event);
    }
    return events;
  }
  std::vector<WorkspaceMutation> Mutations() const {
    base::MutexLock lock(mutex_);
    return mutations_;
  }
  size_t Size() const {
    base::MutexLock lock(mutex_);
    return entries_.size();
  }
  // Waits until at least n entries arrived; false after the timeout.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    base::MutexLock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (entries_.size() < n) {
      if (!arrived_.WaitUntil(mutex_, deadline)) return entries_.size() >= n;
    }
    return true;
  }

 private:
  void Add(Entry entry) {
    base::MutexLock lock(mutex_);
    AddLocked(std::move(entry));
  }
  void AddLocked(Entry entry) REQUIRES(mutex_) {
    entries_.push_back(std::move(entry));
    arrived_.NotifyAll();
  }

  mutable base::Mutex mutex_;  // guards entries_, mutations_
  mutable base::CondVar arrived_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
  std::vector<WorkspaceMutation> mutations_ GUARDED_BY(mutex_);
};

}  // namespace quillmar::event::testing
