// Retry state a run shows while it waits: a provider back-off (kind
// "retrying") and one attempt at a model stream (kind "stream_attempt").
#pragma once

#include <cstdint>
#include <string>

#include "event/vocabulary.h"

namespace quillmar::event {

// The wait state of a provider back-off (kind "retrying").
struct RecoveryStatus {
  std::string Phase;  // for example "persisted_backoff"
  std::string Reason;
  int64_t NextAttemptAt = 0;  // Unix milliseconds
  int64_t WaitedMs = 0;
  bool Waiting = false;

  bool operator==(const RecoveryStatus&) const = default;
};

// Kind "stream_attempt".
struct StreamAttemptInfo {
  std::string ID;
  StreamAttemptAction Action;  // "begin", "commit" or "discard"
  int64_t Attempt = 0;
  int64_t Max = 0;     // the agent sends 4
  std::string Reason;  // why an attempt was discarded

  bool operator==(const StreamAttemptInfo&) const = default;
};

}  // namespace quillmar::event
