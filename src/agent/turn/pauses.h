// The ways a turn stops early while keeping its work: typed errors that the
// controller, the goal loop and the front ends classify by type (PauseClass,
// InspectRunPause), never by their text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace quillmar::agent::turn {

class TaskBudgetPause : public base::ErrorBase {
 public:
  TaskBudgetPause(std::string axis, std::string detail)
      : Axis(std::move(axis)), Detail(std::move(detail)) {}
  std::string Message() const override;
  std::string Axis;  // "token", "cost" or "time"
  std::string Detail;
};

class MaxStepsPause : public base::ErrorBase {
 public:
  MaxStepsPause(int64_t steps, std::string key) : Steps(steps), Key(std::move(key)) {}
  std::string Message() const override;
  int64_t Steps = 0;
  std::string Key;
};

class FinalReadinessError : public base::ErrorBase {
 public:
  std::string Message() const override;
  int64_t Attempts = 0;
  std::string Reason;
  std::vector<std::string> Missing;
  std::string ContinuationClass;  // "", "generic" or "high_confidence"
  std::string ProgressKey;
};

class RecoveryPauseError : public base::ErrorBase {
 public:
  std::string Message() const override;
  std::string Text;  // the message; blank: the default one
  std::string StopReason;
  std::string Detail;
};

class CompletionUncertainError : public base::ErrorBase {
 public:
  std::string Message() const override;
  std::string Cause;
  std::string Text;  // the message; blank: the default one
  std::string Detail;
};

class IncompleteReadError : public base::ErrorBase {
 public:
  std::string Message() const override;
  std::string Reason;
  std::string Path;
  std::string ToolCallId;
  std::string ResultRef;
  int64_t NextOffset = 0;
};

// "task_budget", "max_steps", "final_readiness", "recovery_paused",
// "completion_uncertain", "incomplete_read", or empty for any other error.
std::string PauseClass(const base::Error& err);

struct RunPauseInfo {
  std::string Class;
  int64_t Steps = 0;
  std::string Key;  // the step limit's setting, or the exhausted budget axis
  bool HasDetail = false;
  std::string Detail;

  bool operator==(const RunPauseInfo&) const = default;
};

// What a step-limit, task-budget or incomplete-read pause says; false for
// anything else.
bool InspectRunPause(const base::Error& err, RunPauseInfo* info);

}  // namespace quillmar::agent::turn
