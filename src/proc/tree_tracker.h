// Remembers the descendants of one started command while it runs, with the
// start time of each as its identity, so that a cancelled run can kill them
// even after they were re-parented or left the process group.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "proc/command.h"
#include "proc/process_table.h"

namespace quillmar::proc {

class TreeTracker {
 public:
  // Polls the process table every poll_interval until Stop.
  TreeTracker(uint32_t root, std::string tree_token, std::chrono::milliseconds poll_interval);
  ~TreeTracker();
  TreeTracker(const TreeTracker&) = delete;
  TreeTracker& operator=(const TreeTracker&) = delete;

  // Refreshes the records, then kills every remembered process that still
  // runs, descendants in ascending pid order before the root. Returns how
  // many it signalled.
  int Kill();
  // Ends the polling (idempotent). The records stay and serve Kill.
  void Stop();
  // The records, sorted by pid.
  std::vector<detail::ProcessEntry> Records() const;

 private:
  void Record();
  void Poll(std::chrono::milliseconds interval);

  const uint32_t root_;
  const std::string tree_token_;

  mutable base::Mutex mutex_;  // guards records_ and marker_cache_
  std::map<uint32_t, detail::ProcessEntry> records_ GUARDED_BY(mutex_);
  // Marker lookups by (pid, start time): each process's environment is read once.
  std::map<std::pair<uint32_t, uint64_t>, bool> marker_cache_ GUARDED_BY(mutex_);

  base::Mutex stop_mutex_;  // guards stopped_
  base::CondVar stop_signal_;
  bool stopped_ GUARDED_BY(stop_mutex_) = false;
  // join_mutex_ is held while poller_ is joined: Stop may run on several
  // threads at once (two concurrent kills), and each returns only once the
  // poller has ended.
  base::Mutex join_mutex_;
  base::ThreadSet poller_;
};

// A tracker for the started command: one record pass at once, then polling
// every 100 ms. None for a null or unstarted command.
std::shared_ptr<TreeTracker> TrackTree(const std::shared_ptr<Command>& cmd);

namespace detail {
// Descendants of root in snapshot by parent id, depth first; a set of seen
// pids guards against parent cycles caused by pid reuse.
std::vector<ProcessEntry> DescendantRecords(uint32_t root,
                                            const std::vector<ProcessEntry>& snapshot);
}  // namespace detail

}  // namespace quillmar::proc
