#include "proc/tree.h"

#include <signal.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/context.h"
#include "proc/process_table.h"

namespace quillmar::proc {
namespace {

// Sweeps repeat while they still find processes, to catch children forked
// while the previous sweep ran.
constexpr int kMaxSweeps = 50;

}  // namespace

namespace detail {

std::vector<ProcessEntry> TreeMembers(Command& cmd) {
  const uint32_t root = static_cast<uint32_t>(cmd.Pid());
  std::vector<ProcessEntry> snapshot = ProcessSnapshot();
  std::multimap<uint32_t, const ProcessEntry*> children;
  const ProcessEntry* root_entry = nullptr;
  for (const ProcessEntry& entry : snapshot) {
    children.emplace(entry.Parent, &entry);
    if (entry.Pid == root) root_entry = &entry;
  }
  std::set<uint32_t> members;
  if (root_entry != nullptr) {
    std::vector<uint32_t> stack = {root};
    std::set<uint32_t> seen = {root};
    while (!stack.empty()) {
      uint32_t pid = stack.back();
      stack.pop_back();
      auto [begin, end] = children.equal_range(pid);
      for (auto it = begin; it != end; ++it) {
        uint32_t child = it->second->Pid;
        if (child == 0 || !seen.insert(child).second) continue;
        members.insert(child);
        stack.push_back(child);
      }
    }
  }
  for (const ProcessEntry& entry : snapshot) {
    if (entry.Pid == root || members.contains(entry.Pid)) continue;
    if (ProcessHasTreeMarker(entry.Pid, cmd.TreeToken())) members.insert(entry.Pid);
  }
  std::vector<ProcessEntry> out;
  for (const ProcessEntry& entry : snapshot) {
    // A zombie has ended already; only its parent's wait is left.
    if (members.contains(entry.Pid) && entry.State != 'Z') out.push_back(entry);
  }
  std::sort(out.begin(), out.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.Pid < b.Pid; });
  return out;
}

}  // namespace detail

void HideWindow(Command& cmd) { cmd.SetHideWindow(); }

void LowPriority(Command& cmd) { cmd.SetLowPriority(); }

void SetCancelKillsTree(const std::shared_ptr<proc::Command>& cmd) {
  if (!cmd) return;
  HideWindow(*cmd);
  std::weak_ptr<proc::Command> weak = cmd;
  cmd->SetCancel([weak]() -> base::Result<void> {
    if (std::shared_ptr<proc::Command> self = weak.lock()) KillTree(*self);
    return base::Fail(base::kErrCanceled);
  });
}

void KillTree(Command& cmd) {
  if (!cmd.Started()) return;
  // The group is stopped first: its members neither fork nor end while the
  // sweeps run. The root itself dies last, so that a tree root (a child
  // subreaper) keeps inheriting the orphans of the processes killed below
  // it until none is left.
  cmd.SignalGroup(SIGSTOP);
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    std::vector<detail::ProcessEntry> members = detail::TreeMembers(cmd);
    for (const detail::ProcessEntry& member : members) detail::SignalIfSame(member, SIGKILL);
    if (members.empty()) break;
  }
  cmd.SignalGroup(SIGKILL);
  // The leader may be gone already; the sweeps are what had to reach the rest.
  (void)cmd.Signal(SIGKILL);
}

base::Result<std::shared_ptr<Job>> StartTracked(const std::shared_ptr<proc::Command>& cmd) {
  // The process group and the tree token are set at the start itself, so
  // no child can be born outside the job: no suspended start is needed.
  if (base::Result<void> started = cmd->Start(); !started) return base::Fail(started.error());
  return std::make_shared<Job>(cmd);
}

void FinishTracked(const std::shared_ptr<Job>& job) {
  if (!job || !job->Close()) return;
  if (std::shared_ptr<proc::Command> cmd = job->Command()) {
    KillTree(*cmd);
    return;
  }
  // The command is gone: its marked descendants are what is left.
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    int found = 0;
    for (const detail::ProcessEntry& entry : detail::ProcessSnapshot()) {
      if (entry.State != 'Z' && detail::ProcessHasTreeMarker(entry.Pid, job->TreeToken())) {
        ++found;
        detail::SignalIfSame(entry, SIGKILL);
      }
    }
    if (found == 0) break;
  }
}

void KillTracked(Command& cmd, const std::shared_ptr<Job>& job) {
  if (job) {
    FinishTracked(job);
    // Best effort: FinishTracked already killed the tree, leader included.
    (void)cmd.Signal(SIGKILL);
    return;
  }
  KillTree(cmd);
}

}  // namespace quillmar::proc
