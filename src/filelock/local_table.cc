#include "filelock/local_table.h"

#include <unordered_map>

#include "base/path.h"
#include "base/text.h"

namespace quillmar::filelock::detail {

namespace {

using base::Fail;
using base::Result;

// The table mutex is only ever held for a lookup or a reference drop, never
// together with an entry's mutex.
struct Table {
  std::mutex mu;  // guards entries and every entry's refs
  std::unordered_map<std::string, std::shared_ptr<LocalLock>> entries;
};

Table& TheTable() {
  static Table table;
  return table;
}

std::shared_ptr<LocalLock> LookupLocal(const std::string& key) {
  Table& table = TheTable();
  std::lock_guard lock(table.mu);
  std::shared_ptr<LocalLock>& entry = table.entries[key];
  if (!entry) entry = std::make_shared<LocalLock>();
  ++entry->refs;
  return entry;
}

void DropLocalRef(const std::string& key, const std::shared_ptr<LocalLock>& entry) {
  Table& table = TheTable();
  std::lock_guard lock(table.mu);
  if (--entry->refs <= 0) {
    entry->refs = 0;
    auto it = table.entries.find(key);
    if (it != table.entries.end() && it->second == entry) table.entries.erase(it);
  }
}

}  // namespace

void LocalHold::Release() {
  if (!entry_) return;
  std::shared_ptr<LocalLock> entry = std::move(entry_);
  {
    std::lock_guard lock(entry->mu);
    if (mode_ == Mode::Shared) {
      if (entry->readers > 0) --entry->readers;
    } else {
      entry->exclusive = false;
    }
    entry->cond.notify_all();
  }
  DropLocalRef(key_, entry);
}

Result<LocalHold> AcquireLocal(const base::Context& ctx, const std::string& key, Mode mode) {
  std::shared_ptr<LocalLock> entry = LookupLocal(key);
  {
    // Wakes the waiters below when ctx ends. Taking the entry's mutex orders
    // the broadcast after a waiter's check of ctx, so no wake-up is lost; the
    // callback owns a reference, so it may safely outlive this call.
    auto stop = base::AfterFunc(ctx, [entry] {
      std::lock_guard lock(entry->mu);
      entry->cond.notify_all();
    });
    std::unique_lock lock(entry->mu);
    ++(mode == Mode::Exclusive ? entry->waiting_writers : entry->waiting_readers);
    while (!ctx.Done()) {
      if (mode == Mode::Shared) {
        if (!entry->exclusive && entry->waiting_writers == 0) {
          --entry->waiting_readers;
          ++entry->readers;
          lock.unlock();
          stop();
          return LocalHold(key, std::move(entry), mode);
        }
      } else if (!entry->exclusive && entry->readers == 0) {
        --entry->waiting_writers;
        entry->exclusive = true;
        lock.unlock();
        stop();
        return LocalHold(key, std::move(entry), mode);
      }
      entry->cond.wait(lock);
    }
    if (mode == Mode::Shared) --entry->waiting_readers;
    if (mode == Mode::Exclusive) {
      --entry->waiting_writers;
      entry->cond.notify_all();
    }
    lock.unlock();
    stop();
  }
  DropLocalRef(key, entry);
  return Fail(base::Wrap(ctx.Err(), "acquire file lock"));
}

std::optional<LocalHold> TryAcquireLocal(const std::string& key, Mode mode) {
  std::shared_ptr<LocalLock> entry = LookupLocal(key);
  {
    std::lock_guard lock(entry->mu);
    if (mode == Mode::Shared) {
      if (!entry->exclusive && entry->waiting_writers == 0) {
        ++entry->readers;
        return LocalHold(key, std::move(entry), mode);
      }
    } else if (!entry->exclusive && entry->readers == 0) {
      entry->exclusive = true;
      return LocalHold(key, std::move(entry), mode);
    }
  }
  DropLocalRef(key, entry);
  return std::nullopt;
}

LocalCounts InspectLocal(const std::string& key) {
  Table& table = TheTable();
  std::shared_ptr<LocalLock> entry;
  LocalCounts counts;
  {
    std::lock_guard lock(table.mu);
    auto it = table.entries.find(key);
    if (it == table.entries.end()) return counts;
    entry = it->second;
    counts.exists = true;
    counts.refs = entry->refs;
  }
  std::lock_guard lock(entry->mu);
  counts.exclusive = entry->exclusive;
  counts.readers = entry->readers;
  counts.waiting_writers = entry->waiting_writers;
  counts.waiting_readers = entry->waiting_readers;
  return counts;
}

Result<std::string> CanonicalLockPath(const std::string& path) {
  std::string_view trimmed = base::TrimSpace(path);
  if (trimmed.empty()) return base::Failf("file lock path is empty");
  auto absolute = base::AbsPath(trimmed);
  if (!absolute) return Fail(base::Wrap(absolute.error(), "resolve file lock path"));
  return *absolute;
}

}  // namespace quillmar::filelock::detail
