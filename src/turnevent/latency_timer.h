// Counts how long a scope took in the ledger's five latency buckets:
// below 1 ms, 5 ms, 20 ms, 100 ms, and the rest.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace quillmar::turnevent::detail {

inline size_t LatencyBucket(std::chrono::steady_clock::duration elapsed) {
  using std::chrono::milliseconds;
  if (elapsed < milliseconds(1)) return 0;
  if (elapsed < milliseconds(5)) return 1;
  if (elapsed < milliseconds(20)) return 2;
  if (elapsed < milliseconds(100)) return 3;
  return 4;
}

class LatencyTimer {
 public:
  explicit LatencyTimer(std::array<uint64_t, 5>& buckets)
      : buckets_(buckets), start_(std::chrono::steady_clock::now()) {}
  ~LatencyTimer() { ++buckets_[LatencyBucket(std::chrono::steady_clock::now() - start_)]; }
  LatencyTimer(const LatencyTimer&) = delete;
  LatencyTimer& operator=(const LatencyTimer&) = delete;

 private:
  std::array<uint64_t, 5>& buckets_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace quillmar::turnevent::detail
