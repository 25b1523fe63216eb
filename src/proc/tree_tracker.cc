#include "proc/tree_tracker.h"

#include <signal.h>

#include <set>
#include <system_error>

namespace quillmar::proc {

namespace detail {

std::vector<ProcessEntry> DescendantRecords(uint32_t root,
                                            const std::vector<ProcessEntry>& snapshot) {
  std::vector<ProcessEntry> out;
  if (root == 0) return out;
  std::multimap<uint32_t, const ProcessEntry*> children;
  for (const ProcessEntry& entry : snapshot) children.emplace(entry.Parent, &entry);
  std::set<uint32_t> seen = {root};
  std::vector<uint32_t> stack = {root};
  while (!stack.empty()) {
    uint32_t pid = stack.back();
    stack.pop_back();
    auto [begin, end] = children.equal_range(pid);
    for (auto it = begin; it != end; ++it) {
      const ProcessEntry& child = *it->second;
      if (child.Pid == 0 || !seen.insert(child.Pid).second) continue;
      out.push_back(child);
      stack.push_back(child.Pid);
    }
  }
  return out;
}

}  // namespace detail

TreeTracker::TreeTracker(uint32_t root, std::string tree_token,
                         std::chrono::milliseconds poll_interval)
    : root_(root), tree_token_(std::move(tree_token)) {
  Record();
  base::MutexLock lock(join_mutex_);
  base::Result<void> started = poller_.Start([this, poll_interval] { Poll(poll_interval); });
  if (!started) {
    // A tracker that never polls would miss every later descendant.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            started.error().Message());
  }
}

TreeTracker::~TreeTracker() { Stop(); }

void TreeTracker::Poll(std::chrono::milliseconds interval) {
  base::MutexLock lock(stop_mutex_);
  while (true) {
    auto deadline = std::chrono::steady_clock::now() + interval;
    while (!stopped_) {
      if (!stop_signal_.WaitUntil(stop_mutex_, deadline)) break;
    }
    if (stopped_) return;
    lock.Unlock();
    Record();
    lock.Lock();
  }
}

void TreeTracker::Stop() {
  {
    base::MutexLock lock(stop_mutex_);
    stopped_ = true;
  }
  stop_signal_.NotifyAll();
  base::MutexLock lock(join_mutex_);
  poller_.JoinAll();
}

void TreeTracker::Record() {
  if (root_ == 0) return;
  std::vector<detail::ProcessEntry> snapshot = detail::ProcessSnapshot();
  std::vector<detail::ProcessEntry> descendants = detail::DescendantRecords(root_, snapshot);
  std::set<uint32_t> known;
  for (const detail::ProcessEntry& entry : descendants) known.insert(entry.Pid);

  // Processes that carry the tree token but are no longer linked by parent
  // id (double-forked, re-parented). Their environments are read outside
  // the lock, once per process identity.
  std::vector<std::pair<detail::ProcessEntry, bool>> marker_checks;
  {
    base::MutexLock lock(mutex_);
    for (const detail::ProcessEntry& entry : snapshot) {
      if (entry.Pid == root_ || known.contains(entry.Pid)) continue;
      auto cached = marker_cache_.find({entry.Pid, entry.Created});
      if (cached == marker_cache_.end()) {
        marker_checks.emplace_back(entry, false);
      } else if (cached->second) {
        descendants.push_back(entry);
      }
    }
  }
  for (auto& [entry, marked] : marker_checks) {
    marked = detail::ProcessHasTreeMarker(entry.Pid, tree_token_);
  }

  base::MutexLock lock(mutex_);
  for (const auto& [entry, marked] : marker_checks) {
    marker_cache_[{entry.Pid, entry.Created}] = marked;
    if (marked) descendants.push_back(entry);
  }
  for (const detail::ProcessEntry& entry : snapshot) {
    if (entry.Pid == root_) records_[entry.Pid] = entry;
  }
  for (const detail::ProcessEntry& entry : descendants) records_[entry.Pid] = entry;
}

std::vector<detail::ProcessEntry> TreeTracker::Records() const {
  base::MutexLock lock(mutex_);
  std::vector<detail::ProcessEntry> out;
  for (const auto& [pid, entry] : records_) out.push_back(entry);
  return out;
}

int TreeTracker::Kill() {
  Record();
  int count = 0;
  const detail::ProcessEntry* root_record = nullptr;
  std::vector<detail::ProcessEntry> records = Records();
  for (const detail::ProcessEntry& entry : records) {
    if (entry.Pid == root_) {
      if (root_record == nullptr) root_record = &entry;
      continue;
    }
    if (detail::SignalIfSame(entry, SIGKILL)) ++count;
  }
  if (root_record != nullptr && detail::SignalIfSame(*root_record, SIGKILL)) ++count;
  return count;
}

std::shared_ptr<TreeTracker> TrackTree(const std::shared_ptr<Command>& cmd) {
  if (!cmd || !cmd->Started()) return nullptr;
  return std::make_shared<TreeTracker>(static_cast<uint32_t>(cmd->Pid()), cmd->TreeToken(),
                                       std::chrono::milliseconds(100));
}

}  // namespace quillmar::proc
