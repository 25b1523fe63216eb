// The process table as /proc shows it, and identity-safe signals. A process
// is identified by its pid together with its start time, so a pid that was
// reused by another process is never signalled: the signal goes through a
// pidfd opened before the identity is checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::proc::detail {

struct ProcessEntry {
  uint32_t Pid = 0;
  uint32_t Parent = 0;
  uint32_t Group = 0;    // process group id
  char State = 0;        // 'R', 'S', 'Z' (ended, not yet reaped), ...
  std::string Exe;       // the command name, lower-cased
  uint64_t Created = 0;  // start time in clock ticks since boot
  bool HasTimes = false;
};

// Every process /proc lists; empty when /proc cannot be read.
std::vector<ProcessEntry> ProcessSnapshot();
std::optional<ProcessEntry> ReadProcessEntry(uint32_t pid);

// The variable that marks every process of a started command's tree. Its
// value is a space-separated list of tree tokens, so trees nest.
inline constexpr std::string_view kTreeMarkerVariable = "QUILLMAR_PROCESS_TREE";
// True when the process's environment carries token in the marker variable.
bool ProcessHasTreeMarker(uint32_t pid, std::string_view token);

// The same process: equal start times when both are known, else equal
// names when both are known, else the pid alone.
bool SameProcessIdentity(const ProcessEntry& remembered, const ProcessEntry& current);

// Sends sig to the remembered process if it still runs; true when sent.
bool SignalIfSame(const ProcessEntry& remembered, int sig);

}  // namespace quillmar::proc::detail
