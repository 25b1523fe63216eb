#include "base/thread_set.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "base/uncaught_exception.h"

namespace quillmar::base {

ThreadSet::~ThreadSet() {
  std::vector<CancelFunc> cancels;
  {
    MutexLock lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.Cancel) cancels.push_back(entry.Cancel);
    }
  }
  // Outside the lock: ending a context runs its listeners.
  for (const CancelFunc& cancel : cancels) cancel();
  JoinAll();
}

Result<void> ThreadSet::Start(std::move_only_function<void()> fn) {
  return StartEntry(std::move(fn), {});
}

Result<void> ThreadSet::Start(const Context& ctx, std::function<void(const Context&)> fn) {
  auto [child, cancel] = WithCancel(ctx);
  Result<void> started = StartEntry(
      [child = child, cancel = cancel, fn = std::move(fn)] {
        // Ends the child however fn ends (an escaping exception included).
        struct Done {
          const CancelFunc& Cancel;
          ~Done() { Cancel(); }
        } done{cancel};
        try {
          fn(child);
        } catch (...) {
          // Work that stops with its owner has nobody to hand this to.
          LogError("thread: function failed", {ErrAttr(detail::ErrorFromCurrentException())});
        }
      },
      cancel);
  if (!started) cancel();
  return started;
}

Result<void> ThreadSet::StartEntry(std::move_only_function<void()> fn, CancelFunc cancel) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  MutexLock lock(mutex_);
  ReapLocked();
  std::thread thread;
  try {
    thread = std::thread([fn = std::move(fn), finished]() mutable {
      // Marks the thread finished however fn ends, after its captures are gone.
      struct Done {
        std::move_only_function<void()>& Fn;
        std::atomic<bool>& Finished;
        ~Done() {
          Fn = nullptr;
          Finished.store(true);
        }
      } done{fn, *finished};
      fn();
    });
  } catch (const std::system_error& e) {
    return Fail(Make<ThreadStartError>(e.what()));
  }
  entries_.push_back(Entry{std::move(thread), std::move(finished), std::move(cancel)});
  return {};
}

size_t ThreadSet::Size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

size_t ThreadSet::Running() const {
  MutexLock lock(mutex_);
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                           [](const Entry& e) { return !e.Finished->load(); }));
}

void ThreadSet::Reap() {
  MutexLock lock(mutex_);
  ReapLocked();
}

void ThreadSet::ReapLocked() {
  auto keep = std::partition(entries_.begin(), entries_.end(),
                             [](const Entry& e) { return !e.Finished->load(); });
  for (auto it = keep; it != entries_.end(); ++it) it->Thread.join();
  entries_.erase(keep, entries_.end());
}

void ThreadSet::JoinAll() {
  std::vector<Entry> entries;
  {
    MutexLock lock(mutex_);
    entries.swap(entries_);
  }
  for (Entry& entry : entries) {
    if (!entry.Thread.joinable()) continue;
    if (entry.Thread.get_id() == std::this_thread::get_id()) {
      entry.Thread.detach();
    } else {
      entry.Thread.join();
    }
  }
}

void ThreadSet::Abandon() {
  std::vector<Entry> entries;
  {
    MutexLock lock(mutex_);
    entries.swap(entries_);
  }
  for (Entry& entry : entries) {
    if (entry.Thread.joinable()) entry.Thread.detach();
  }
}

}  // namespace quillmar::base
