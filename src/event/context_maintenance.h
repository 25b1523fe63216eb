// Figures of the work that keeps a conversation inside the model's context:
// compaction (kinds "compaction_started" and "compaction_done") and context
// maintenance (kind "context_maintenance").
#pragma once

#include <cstdint>
#include <string>

namespace quillmar::event {

// Kinds "compaction_started" and "compaction_done".
struct Compaction {
  std::string Trigger;
  int64_t Messages = 0;  // messages compacted
  std::string Summary;
  std::string Archive;  // holds the compacted messages

  bool operator==(const Compaction&) const = default;
};

// Kind "context_maintenance".
struct ContextMaintenance {
  std::string Status;
  std::string Action;
  std::string Trigger;
  std::string OperationId;
  int64_t InputTokens = 0;
  int64_t ResultTokens = 0;
  int64_t SavedTokens = 0;
  int64_t AffectedToolResults = 0;
  uint64_t ProjectionVersion = 0;
  bool CacheBreak = false;
  std::string Reason;

  bool operator==(const ContextMaintenance&) const = default;
};

}  // namespace quillmar::event
