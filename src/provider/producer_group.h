// The owner of a provider's stream producer tasks. A producer runs on after
// Stream returns, so the provider (which outlives its streams) owns the
// tasks: finished ones are joined as new ones start, and destroying the
// group cancels every producer still running and joins it.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/task.h"

namespace quillmar::provider {

class ProducerGroup {
 public:
  ProducerGroup() = default;
  ~ProducerGroup();
  ProducerGroup(const ProducerGroup&) = delete;
  ProducerGroup& operator=(const ProducerGroup&) = delete;

  // Runs fn on a task of its own with a child of ctx that also ends when the
  // group is destroyed.
  void Start(const base::Context& ctx, std::function<void(const base::Context&)> fn);
  // Producers not yet joined (running, or finished since the last Start).
  size_t Size();

 private:
  struct Entry {
    base::Task task;
    base::CancelFunc cancel;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  // Joins the entries whose task has finished. Caller holds mutex_.
  void ReapLocked();

  std::mutex mutex_;  // guards entries_
  std::list<Entry> entries_;
};

}  // namespace quillmar::provider
