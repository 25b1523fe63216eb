#include "event/coalescer.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/cond_var.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"

namespace quillmar::event {

const base::Error kErrCheckedEmitInsideDelivery =
    base::New("event: checked emit from inside a delivery of the same coalescer");

namespace {

// A stream delta is a non-empty "text" or "reasoning" piece that carries
// nothing besides its text and source; any other field set (a turn id, a
// sequence, a tool, a status) makes it an ordinary event.
bool IsStreamDelta(const Event& event) {
  if (event.Kind != Kind::kReasoning && event.Kind != Kind::kText) return false;
  if (event.Text.empty()) return false;
  // Compared with an event that carries only this kind, text and source. The
  // probe is kept per thread: building and destroying a whole Event for
  // every piece of a stream costs more than the comparison itself.
  thread_local Event bare;
  bare.Kind = event.Kind;
  bare.Text = event.Text;
  bare.Source = event.Source;
  return bare == event;
}

// The one-slot answer to a checked emit.
class Reply {
 public:
  void Set(base::Result<void> verdict) {
    {
      base::MutexLock lock(mutex_);
      verdict_ = std::move(verdict);
      done_ = true;
    }
    cv_.NotifyOne();
  }

  base::Result<void> Wait() {
    base::MutexLock lock(mutex_);
    while (!done_) cv_.Wait(mutex_);
    return verdict_;
  }

 private:
  base::Mutex mutex_;  // guards done_, verdict_
  base::CondVar cv_;
  bool done_ GUARDED_BY(mutex_) = false;
  base::Result<void> verdict_ GUARDED_BY(mutex_);
};

// One item waiting for delivery: an event (with a reply when checked), or an
// audit record captured in forward.
struct Item {
  Event Event;
  std::shared_ptr<Reply> Reply;
  std::function<void()> Forward;
};

// The coalescer's state. Shared with its timer callbacks (weakly) and its
// delivery task (strongly, so that a last release on that task is safe).
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(std::shared_ptr<Sink> inner, base::Duration window, const base::Clock& clock)
      : inner_(std::move(inner)), window_(window), clock_(clock) {}

  // worker_ joins the delivery task, or lets it end by itself when it held
  // the last reference and this runs on it.
  ~Core() = default;

  base::Result<void> Enqueue(const Event& event, bool checked) {
    base::MutexLock lock(mutex_);
    if (checked && draining_ && drainer_ == std::this_thread::get_id()) {
      // Waiting here would wait for the delivery this call is part of.
      return base::Fail(kErrCheckedEmitInsideDelivery);
    }
    std::shared_ptr<Reply> reply = checked ? std::make_shared<Reply>() : nullptr;
    if (!IsStreamDelta(event) || checked) {
      // Checked deltas are never merged: the caller wants the verdict on
      // this very piece.
      FlushLocked();
      queue_.push_back(Item{event, reply, nullptr});
      DrainLocked();
      lock.Unlock();
      if (reply) return reply->Wait();
      return {};
    }

    if (pending_ && (kind_ != event.Kind || source_ != event.Source)) FlushLocked();
    const base::MonoTime now = clock_.Monotonic();
    if (!pending_ && (!last_forward_ || now - *last_forward_ >= window_)) {
      // The first piece after a quiet spell goes out at once.
      last_forward_ = now;
      queue_.push_back(Item{event, nullptr, nullptr});
    } else {
      if (!pending_) {
        pending_ = true;
        kind_ = event.Kind;
        source_ = event.Source;
        ArmTimerLocked();
      }
      buffer_ += event.Text;
      if (buffer_.size() >= kCoalesceFlushBytes) FlushLocked();
    }
    DrainLocked();
    return {};
  }

  // An audit record never overtakes text emitted before it.
  void EnqueueForward(std::function<void()> forward) {
    base::MutexLock lock(mutex_);
    FlushLocked();
    queue_.push_back(Item{Event{}, nullptr, std::move(forward)});
    DrainLocked();
  }

  // Delivers everything still held; the owner calls it once, last.
  void Close() {
    base::MutexLock lock(mutex_);
    closing_ = true;
    FlushLocked();
    lock.Unlock();
    wake_.NotifyAll();
    // Closed from inside a delivery on the delivery task, the set lets that
    // task finish its queue and end by itself.
    worker_.JoinAll();
    lock.Lock();
    DrainLocked();
  }

  Sink* Inner() const { return inner_.get(); }

 private:
  // Runs only with a positive window (a merge never opens otherwise), so the
  // clock queues the callback rather than running it here under the lock.
  void ArmTimerLocked() REQUIRES(mutex_) {
    if (timer_) timer_->Stop();
    const uint64_t generation = ++timer_generation_;
    std::weak_ptr<Core> weak = weak_from_this();
    timer_ = clock_.AfterFunc(window_, [weak, generation] {
      if (std::shared_ptr<Core> core = weak.lock()) core->OnTimer(generation);
    });
  }

  // On the clock's timer thread: closes the merge and hands delivery to the
  // coalescer's own task.
  void OnTimer(uint64_t generation) {
    base::MutexLock lock(mutex_);
    // A timer that fired while its merge was being closed by someone else
    // has nothing left to do; the merge open now has a timer of its own.
    if (generation != timer_generation_ || !pending_) return;
    FlushLocked();
    if (draining_ || closing_) return;  // the draining task or Close delivers it
    flush_requested_ = true;
    if (!worker_started_) {
      base::Result<void> started =
          worker_.Start([core = shared_from_this()] { core->WorkerLoop(); });
      // Without a worker the flushed items wait for the next delivery or Close.
      if (!started) base::LogError("event: coalescer worker", {base::ErrAttr(started.error())});
      worker_started_ = started.has_value();
    }
    lock.Unlock();
    wake_.NotifyOne();
  }

  void WorkerLoop() {
    base::MutexLock lock(mutex_);
    while (true) {
      while (!flush_requested_ && !closing_) wake_.Wait(mutex_);
      if (!flush_requested_) return;
      flush_requested_ = false;
      DrainLocked();
    }
  }

  void FlushLocked() REQUIRES(mutex_) {
    if (!pending_) return;
    if (timer_) timer_->Stop();
    ++timer_generation_;
    Event merged;
    merged.Kind = kind_;
    merged.Text = buffer_;  // a copy keeps the buffer's capacity for the next merge
    merged.Source = std::move(source_);
    queue_.push_back(Item{std::move(merged), nullptr, nullptr});
    source_.clear();
    buffer_.clear();
    pending_ = false;
    last_forward_ = clock_.Monotonic();
  }

  // Delivers the queue with mutex_ released around each batch, and returns
  // with it held again, so that the caller's lock still owns it. Only one
  // task delivers at a time; a task that finds another one draining leaves
  // its item to it.
  void DrainLocked() REQUIRES(mutex_) {
    if (draining_ || queue_.empty()) return;
    draining_ = true;
    drainer_ = std::this_thread::get_id();
    std::vector<Item> batch;
    while (!queue_.empty()) {
      batch.swap(queue_);
      mutex_.Unlock();
      for (Item& item : batch) Deliver(item);
      batch.clear();
      mutex_.Lock();
    }
    draining_ = false;
    drainer_ = {};
  }

  void Deliver(Item& item) {
    base::Result<void> verdict;
    try {
      if (item.Forward) {
        item.Forward();
      } else {
        verdict = event::EmitChecked(inner_.get(), item.Event);
      }
    } catch (const std::exception& e) {
      // A sink must not throw; keep delivering the rest rather than wedge.
      base::Error err = base::Errorf("event: sink failed: {}", e.what());
      base::LogError("event sink threw during delivery", {base::ErrAttr(err)});
      verdict = base::Fail(std::move(err));
    } catch (...) {
      base::Error err = base::New("event: sink failed");
      base::LogError("event sink threw during delivery", {base::ErrAttr(err)});
      verdict = base::Fail(std::move(err));
    }
    if (item.Reply) item.Reply->Set(std::move(verdict));
  }

  const std::shared_ptr<Sink> inner_;
  const base::Duration window_;
  const base::Clock& clock_;

  base::Mutex mutex_;  // guards every member below; never held while inner_ runs
  Kind kind_ GUARDED_BY(mutex_) = Kind::kTurnStarted;  // of the pending merge
  std::string source_ GUARDED_BY(mutex_);              // of the pending merge
  std::string buffer_ GUARDED_BY(mutex_);              // text of the pending merge
  bool pending_ GUARDED_BY(mutex_) = false;            // a merge is open
  std::unique_ptr<base::ClockTimer> timer_ GUARDED_BY(mutex_);
  uint64_t timer_generation_ GUARDED_BY(mutex_) = 0;  // names the merge the armed timer belongs to
  // When a merged or direct delta was last queued; none yet at first.
  std::optional<base::MonoTime> last_forward_ GUARDED_BY(mutex_);
  std::vector<Item> queue_ GUARDED_BY(mutex_);  // oldest first
  bool draining_ GUARDED_BY(mutex_) = false;
  std::thread::id drainer_ GUARDED_BY(mutex_);       // the draining task, while draining_
  bool flush_requested_ GUARDED_BY(mutex_) = false;  // the timer left items for the worker
  bool closing_ GUARDED_BY(mutex_) = false;
  bool worker_started_ GUARDED_BY(mutex_) = false;
  base::ThreadSet worker_;  // delivers after timer flushes; started at the first
  base::CondVar wake_;
};

class Coalescer : public Sink, public CheckedSink, public AllAuditSinks {
 public:
  Coalescer(std::shared_ptr<Sink> inner, base::Duration window, const base::Clock& clock)
      : core_(std::make_shared<Core>(std::move(inner), window, clock)) {}
  ~Coalescer() override { core_->Close(); }

  // Emit reports nothing; EmitChecked is for callers that want the error.
  void Emit(const Event& event) override { (void)core_->Enqueue(event, false); }
  base::Result<void> EmitChecked(const Event& event) override {
    return core_->Enqueue(event, true);
  }

  void RecordAnchorSafetyAudit(const AnchorSafetyAudit& audit) override {
    Forward([audit](Sink* inner) { event::RecordAnchorSafetyAudit(inner, audit); });
  }
  void RecordCompletionReport(const CompletionReportAudit& audit) override {
    Forward([audit](Sink* inner) { event::RecordCompletionReport(inner, audit); });
  }
  void RecordContractShadow(const ContractShadowAudit& audit) override {
    Forward([audit](Sink* inner) { event::RecordContractShadow(inner, audit); });
  }
  void RecordDelegationAdmission(const DelegationAdmissionAudit& audit) override {
    Forward([audit](Sink* inner) { event::RecordDelegationAdmission(inner, audit); });
  }
  void RecordDelegationAudit(const auditrecord::DelegationAudit& audit) override {
    Forward([audit](Sink* inner) { event::RecordDelegationAudit(inner, audit); });
  }
  void RecordMemoryRecall(const MemoryRecallAudit& audit) override {
    Forward([audit](Sink* inner) { event::RecordMemoryRecall(inner, audit); });
  }
  void RecordOutcomeProgress(const auditrecord::OutcomeSample& sample) override {
    Forward([sample](Sink* inner) { event::RecordOutcomeProgress(inner, sample); });
  }
  void RecordProtocolRecovery(const ProtocolRecoveryAudit& audit) override {
    Forward([audit](Sink* inner) { event::RecordProtocolRecovery(inner, audit); });
  }
  void RecordReadinessAudit(const auditrecord::ReadinessAudit& audit) override {
    Forward([audit](Sink* inner) { event::RecordReadinessAudit(inner, audit); });
  }
  void RecordRunBudget(const RunBudgetSample& sample) override {
    Forward([sample](Sink* inner) { event::RecordRunBudget(inner, sample); });
  }
  void RecordSubagentLifecycle(const SubagentLifecycleInfo& info) override {
    Forward([info](Sink* inner) { event::RecordSubagentLifecycle(inner, info); });
  }
  void RecordTurnCompletion() override {
    Forward([](Sink* inner) { event::RecordTurnCompletion(inner); });
  }
  void RecordWorkspaceMutation(const WorkspaceMutation& mutation) override {
    Forward([mutation](Sink* inner) { event::RecordWorkspaceMutation(inner, mutation); });
  }

 private:
  // The record is captured by value: the caller may reuse its own.
  template <class Call>
  void Forward(Call call) {
    Sink* inner = core_->Inner();  // lives as long as the core that runs the call
    core_->EnqueueForward([inner, call = std::move(call)] { call(inner); });
  }

  std::shared_ptr<Core> core_;
};

}  // namespace

std::shared_ptr<Sink> Coalesce(std::shared_ptr<Sink> inner, base::Duration window,
                               const base::Clock& clock) {
  if (inner == nullptr) return NoopSink();
  return std::make_shared<Coalescer>(std::move(inner), window, clock);
}

}  // namespace quillmar::event
