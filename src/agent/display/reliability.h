// The agent's counters of rate limits, quota events, back-offs and tool
// executions, kept for the agent's whole life and reported per session by
// the web API. Incremented from the turn's task and from parallel tool
// tasks, read at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quillmar::agent::display {

struct ReliabilitySnapshot {
  uint64_t RateLimitEvents = 0;
  uint64_t QuotaEvents = 0;
  uint64_t BackoffCount = 0;
  uint64_t BackoffWaitMs = 0;
  uint64_t ToolExecutions = 0;
  uint64_t ToolReplayHits = 0;
  uint64_t ToolIdCollisions = 0;

  bool operator==(const ReliabilitySnapshot&) const = default;
};

// Never reset; each counter is atomic on its own.
struct ReliabilityCounters {
  std::atomic<uint64_t> RateLimitEvents{0};
  std::atomic<uint64_t> QuotaEvents{0};
  std::atomic<uint64_t> BackoffCount{0};
  std::atomic<uint64_t> BackoffWaitMs{0};
  std::atomic<uint64_t> ToolExecutions{0};
  std::atomic<uint64_t> ToolReplayHits{0};
  std::atomic<uint64_t> ToolIdCollisions{0};

  // Each counter read on its own, one after the other: not one cut across
  // all of them.
  ReliabilitySnapshot Snapshot() const;
};

// The snapshot as compact JSON with the keys "rate_limit_events",
// "quota_events", "backoff_count", "backoff_wait_ms", "tool_executions",
// "tool_replay_hits", "tool_id_collisions".
std::string MarshalReliabilitySnapshot(const ReliabilitySnapshot& snapshot);

}  // namespace quillmar::agent::display
