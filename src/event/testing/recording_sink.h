// Sinks for tests of code that emits events: a recorder that keeps
// everything it receives, in order, and lets a test wait for deliveries made
// on other threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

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
    std::lock_guard lock(mutex_);
    mutations_.push_back(mutation);
    AddLocked({"RecordWorkspaceMutation", {}});
  }

  std::vector<Entry> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    std::vector<Event> events;
    for (const Entry& e : entries_) {
      if (e.What == "event") events.push_back(e.Event);
    }
    return events;
  }
  std::vector<WorkspaceMutation> Mutations() const {
    std::lock_guard lock(mutex_);
    return mutations_;
  }
  size_t Size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  // Waits until at least n entries arrived; false after the timeout.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return entries_.size() >= n; });
  }

 private:
  void Add(Entry entry) {
    std::lock_guard lock(mutex_);
    AddLocked(std::move(entry));
  }
  void AddLocked(Entry entry) {
    entries_.push_back(std::move(entry));
    arrived_.notify_all();
  }

  mutable std::mutex mutex_;  // guards entries_, mutations_
  mutable std::condition_variable arrived_;
  std::vector<Entry> entries_;
  std::vector<WorkspaceMutation> mutations_;
};

}  // namespace quillmar::event::testing
