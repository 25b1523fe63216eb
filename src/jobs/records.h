// Records of background jobs that the job manager, its artifact files and
// session teardown share with their callers: the job status, the views and
// results handed to tools, the task recorder, teardown reports and the
// artifact listing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "proc/command.h"

namespace quillmar::jobs {

// A job's state: "running", "done", "failed", "killed", or "interrupted"
// (only for jobs taken in from disk after a restart).
using Status = std::string;
inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusDone = "done";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusKilled = "killed";
inline constexpr std::string_view kStatusInterrupted = "interrupted";

// Closed once a job is entirely finished (final status, metadata and
// completion note in place); nothing is ever sent on it.
using DoneSignal = base::Channel<bool>;

// What a job function gives back: its final output text and its error.
struct JobOutcome {
  std::string Output;
  base::Error Err;
};

// The background work itself. It runs on a task of its own with the job's
// context (cancelled by a kill, the session's teardown or the manager's
// close) and writes its output to out, which never fails and may be handed
// to a process as its standard output and error.
using JobFunc =
    std::function<JobOutcome(const base::Context& ctx, const std::shared_ptr<proc::Writer>& out)>;

// One unfinished job as listings show it.
struct View {
  std::string ID;
  std::string Kind;
  std::string Label;
  jobs::Status Status;
  int64_t StartedAt = 0;  // Unix milliseconds

  bool operator==(const View&) const = default;
};
// {"id","kind","label","status","startedAt"}.
[[nodiscard]] base::Result<std::string> EncodeView(const View& view);

// One waited-for job.
struct Result {
  std::string ID;
  std::string Kind;
  std::string Label;
  jobs::Status Status;
  std::string Output;
};

// The background task records of the session controller.
class TaskRecorder {
 public:
  virtual ~TaskRecorder() = default;
  virtual void RecordDone(std::string_view id, std::string_view status, const base::Error& err) = 0;
  virtual void RecordStart(std::string_view id, std::string_view kind, std::string_view label) = 0;
};

// A job a teardown waited for; Waited is how long the wait had lasted when
// it gave up (zero when not measured).
struct TeardownJob {
  std::string ID;
  std::string Kind;
  std::string Label;
  base::Duration Waited{0};
};

struct TeardownResult {
  std::vector<TeardownJob> TimedOut;
  bool HasTimedOut() const { return !TimedOut.empty(); }
};

// The jobs a session's teardown stopped (or found killed), in start order.
struct SessionTeardown {
  struct Target {
    TeardownJob Job;
    DoneSignal Done;
  };
  std::string SessionId;
  std::vector<Target> Targets;

  bool Async() const { return !Targets.empty(); }
  std::vector<DoneSignal> DoneChannels() const;
};

// One job's artifacts as a later process lists them.
struct ArtifactView {
  std::string ID;
  std::string Kind;
  jobs::Status Status;
  int64_t StartedAt = 0;
  int64_t FinishedAt = 0;
  // Finished, recorded complete with no problem, and its log is on disk.
  bool ArtifactComplete = false;

  bool operator==(const ArtifactView&) const = default;
};

}  // namespace quillmar::jobs
