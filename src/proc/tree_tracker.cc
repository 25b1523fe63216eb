#include "proc/tree_tracker.h"

#include <signal.h>

#include <set>

namespace quillmar::proc {

namespace detail {

std::vector<ProcessEntry> descendantRecords(uint32_t root,
                                            const std::vector<ProcessEntry>& snapshot) {
  std::vector<ProcessEntry> out;
  if (root == 0) return out;
  std::multimap<uint32_t, const ProcessEntry*> children;
  for (const ProcessEntry& entry : snapshot) children.emplace(entry.parent, &entry);
  std::set<uint32_t> seen = {root};
  std::vector<uint32_t> stack = {root};
  while (!stack.empty()) {
    uint32_t pid = stack.back();
    stack.pop_back();
    auto [begin, end] = children.equal_range(pid);
    for (auto it = begin; it != end; ++it) {
      const ProcessEntry& child = *it->second;
      if (child.pid == 0 || !seen.insert(child.pid).second) continue;
      out.push_back(child);
      stack.push_back(child.pid);
    }
  }
  return out;
}

}  // namespace detail

TreeTracker::TreeTracker(uint32_t root, std::string tree_token,
                         std::chrono::milliseconds poll_interval)
    : root_(root), tree_token_(std::move(tree_token)) {
  record();
  std::lock_guard lock(join_mutex_);
  poller_ = std::thread([this, poll_interval] { poll(poll_interval); });
}

TreeTracker::~TreeTracker() { Stop(); }

void TreeTracker::poll(std::chrono::milliseconds interval) {
  std::unique_lock lock(stop_mutex_);
  while (!stop_signal_.wait_for(lock, interval, [this] { return stopped_; })) {
    lock.unlock();
    record();
    lock.lock();
  }
}

void TreeTracker::Stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stopped_ = true;
  }
  stop_signal_.notify_all();
  std::lock_guard lock(join_mutex_);
  if (poller_.joinable() && poller_.get_id() != std::this_thread::get_id()) poller_.join();
}

void TreeTracker::record() {
  if (root_ == 0) return;
  std::vector<detail::ProcessEntry> snapshot = detail::processSnapshot();
  std::vector<detail::ProcessEntry> descendants = detail::descendantRecords(root_, snapshot);
  std::set<uint32_t> known;
  for (const detail::ProcessEntry& entry : descendants) known.insert(entry.pid);

  // Processes that carry the tree token but are no longer linked by parent
  // id (double-forked, re-parented). Their environments are read outside
  // the lock, once per process identity.
  std::vector<std::pair<detail::ProcessEntry, bool>> markerChecks;
  {
    std::lock_guard lock(mutex_);
    for (const detail::ProcessEntry& entry : snapshot) {
      if (entry.pid == root_ || known.contains(entry.pid)) continue;
      auto cached = marker_cache_.find({entry.pid, entry.created});
      if (cached == marker_cache_.end()) {
        markerChecks.emplace_back(entry, false);
      } else if (cached->second) {
        descendants.push_back(entry);
      }
    }
  }
  for (auto& [entry, marked] : markerChecks) {
    marked = detail::processHasTreeMarker(entry.pid, tree_token_);
  }

  std::lock_guard lock(mutex_);
  for (const auto& [entry, marked] : markerChecks) {
    marker_cache_[{entry.pid, entry.created}] = marked;
    if (marked) descendants.push_back(entry);
  }
  for (const detail::ProcessEntry& entry : snapshot) {
    if (entry.pid == root_) records_[entry.pid] = entry;
  }
  for (const detail::ProcessEntry& entry : descendants) records_[entry.pid] = entry;
}

std::vector<detail::ProcessEntry> TreeTracker::Records() const {
  std::lock_guard lock(mutex_);
  std::vector<detail::ProcessEntry> out;
  for (const auto& [pid, entry] : records_) out.push_back(entry);
  return out;
}

int TreeTracker::Kill() {
  record();
  int count = 0;
  const detail::ProcessEntry* rootRecord = nullptr;
  std::vector<detail::ProcessEntry> records = Records();
  for (const detail::ProcessEntry& entry : records) {
    if (entry.pid == root_) {
      if (rootRecord == nullptr) rootRecord = &entry;
      continue;
    }
    if (detail::signalIfSame(entry, SIGKILL)) ++count;
  }
  if (rootRecord != nullptr && detail::signalIfSame(*rootRecord, SIGKILL)) ++count;
  return count;
}

std::shared_ptr<TreeTracker> TrackTree(const std::shared_ptr<Command>& cmd) {
  if (!cmd || !cmd->Started()) return nullptr;
  return std::make_shared<TreeTracker>(static_cast<uint32_t>(cmd->Pid()), cmd->TreeToken(),
                                       std::chrono::milliseconds(100));
}

}  // namespace quillmar::proc
