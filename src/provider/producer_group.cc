#include "provider/producer_group.h"

namespace quillmar::provider {

ProducerGroup::~ProducerGroup() {
  std::list<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(entries_);
  }
  for (Entry& entry : entries) entry.cancel();
  for (Entry& entry : entries) entry.task.Join();
}

void ProducerGroup::Start(const base::Context& ctx,
                          std::function<void(const base::Context&)> fn) {
  auto [child, cancel] = base::WithCancel(ctx);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  base::Task task = base::Task::Start([child = child, cancel = cancel, finished, fn = std::move(fn)] {
    // Marks the entry joinable however fn ends (an escaping exception included).
    struct Done {
      const base::CancelFunc& cancel;
      std::atomic<bool>& finished;
      ~Done() {
        cancel();
        finished.store(true);
      }
    } done{cancel, *finished};
    fn(child);
  });
  std::lock_guard lock(mutex_);
  ReapLocked();
  entries_.push_back(Entry{std::move(task), std::move(cancel), std::move(finished)});
}

size_t ProducerGroup::Size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void ProducerGroup::ReapLocked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->finished->load()) {
      it->task.Join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quillmar::provider
