#include "agent/display/reliability.h"

#include <nlohmann/json.hpp>

namespace quillmar::agent::display {

ReliabilitySnapshot ReliabilityCounters::Snapshot() const {
  ReliabilitySnapshot s;
  s.RateLimitEvents = RateLimitEvents.load(std::memory_order_relaxed);
  s.QuotaEvents = QuotaEvents.load(std::memory_order_relaxed);
  s.BackoffCount = BackoffCount.load(std::memory_order_relaxed);
  s.BackoffWaitMs = BackoffWaitMs.load(std::memory_order_relaxed);
  s.ToolExecutions = ToolExecutions.load(std::memory_order_relaxed);
  s.ToolReplayHits = ToolReplayHits.load(std::memory_order_relaxed);
  s.ToolIdCollisions = ToolIdCollisions.load(std::memory_order_relaxed);
  return s;
}

std::string MarshalReliabilitySnapshot(const ReliabilitySnapshot& snapshot) {
  // Written in field order, not sorted: the web API's clients read the keys
  // by name, and field order keeps the text stable across releases.
  nlohmann::ordered_json j;
  j["rate_limit_events"] = snapshot.RateLimitEvents;
  j["quota_events"] = snapshot.QuotaEvents;
  j["backoff_count"] = snapshot.BackoffCount;
  j["backoff_wait_ms"] = snapshot.BackoffWaitMs;
  j["tool_executions"] = snapshot.ToolExecutions;
  j["tool_replay_hits"] = snapshot.ToolReplayHits;
  j["tool_id_collisions"] = snapshot.ToolIdCollisions;
  return j.dump();
}

}  // namespace quillmar::agent::display
