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
  base::Mutex Mu;  // guards entries and every entry's refs
  std::unordered_map<std::string, std::shared_ptr<LocalLock>> Entries GUARDED_BY(Mu);
};

Table& TheTable() {
  static Table table;
  return table;
}

std::shared_ptr<LocalLock> LookupLocal(const std::string& key) {
  Table& table = TheTable();
  base::MutexLock lock(table.Mu);
  std::shared_ptr<LocalLock>& entry = table.Entries[key];
  if (!entry) entry = std::make_shared<LocalLock>();
  ++entry->Refs;
  return entry;
}

void DropLocalRef(const std::string& key, const std::shared_ptr<LocalLock>& entry) {
  Table& table = TheTable();
  base::MutexLock lock(table.Mu);
  if (--entry->Refs <= 0) {
    entry->Refs = 0;
    auto it = table.Entries.find(key);
    if (it != table.Entries.end() && it->second == entry) table.Entries.erase(it);
  }
}

}  // namespace

void LocalHold::Release() {
  if (!entry_) return;
  std::shared_ptr<LocalLock> entry = std::move(entry_);
  {
    base::MutexLock lock(entry->Mu);
    if (mode_ == Mode::kShared) {
      if (entry->Readers > 0) --entry->Readers;
    } else {
      entry->Exclusive = false;
    }
    entry->Cond.NotifyAll();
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
      base::MutexLock lock(entry->Mu);
      entry->Cond.NotifyAll();
    });
    base::MutexLock lock(entry->Mu);
    ++(mode == Mode::kExclusive ? entry->WaitingWriters : entry->WaitingReaders);
    // A free lock is taken whatever the context says, as the file step
    // does: a caller descheduled past its deadline on a busy machine must
    // not be refused a lock nobody holds. The context only bounds the wait.
    for (;;) {
      if (mode == Mode::kShared) {
        if (!entry->Exclusive && entry->WaitingWriters == 0) {
          --entry->WaitingReaders;
          ++entry->Readers;
          lock.Unlock();
          stop();
          return LocalHold(key, std::move(entry), mode);
        }
      } else if (!entry->Exclusive && entry->Readers == 0) {
        --entry->WaitingWriters;
        entry->Exclusive = true;
        lock.Unlock();
        stop();
        return LocalHold(key, std::move(entry), mode);
      }
      if (ctx.Done()) break;
      entry->Cond.Wait(entry->Mu);
    }
    if (mode == Mode::kShared) --entry->WaitingReaders;
    if (mode == Mode::kExclusive) {
      --entry->WaitingWriters;
      entry->Cond.NotifyAll();
    }
    lock.Unlock();
    stop();
  }
  DropLocalRef(key, entry);
  return Fail(base::Wrap(ctx.Err(), "acquire file lock"));
}

std::optional<LocalHold> TryAcquireLocal(const std::string& key, Mode mode) {
  std::shared_ptr<LocalLock> entry = LookupLocal(key);
  {
    base::MutexLock lock(entry->Mu);
    if (mode == Mode::kShared) {
      if (!entry->Exclusive && entry->WaitingWriters == 0) {
        ++entry->Readers;
        return LocalHold(key, std::move(entry), mode);
      }
    } else if (!entry->Exclusive && entry->Readers == 0) {
      entry->Exclusive = true;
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
    base::MutexLock lock(table.Mu);
    auto it = table.Entries.find(key);
    if (it == table.Entries.end()) return counts;
    entry = it->second;
    counts.Exists = true;
    counts.Refs = entry->Refs;
  }
  base::MutexLock lock(entry->Mu);
  counts.Exclusive = entry->Exclusive;
  counts.Readers = entry->Readers;
  counts.WaitingWriters = entry->WaitingWriters;
  counts.WaitingReaders = entry->WaitingReaders;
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
