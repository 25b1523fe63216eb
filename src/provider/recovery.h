// Whether a failed model call may be retried, how long to wait and how to
// describe it (ClassifyRecovery); side requests that must arrive whole,
// retried and buffered (StreamAuxiliary); and the run state of a tool result
// for recovery after an interrupted turn.
#pragma once

#include <functional>
#include <string>

#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/task.h"
#include "provider/provider.h"
#include "transcript/chunk.h"
#include "transcript/message.h"

namespace quillmar::provider {

struct RecoveryClass {
  // "quota", "auth", "limit", "protocol", "headers", "stream", "empty",
  // "connect" or "unknown".
  std::string Kind = "unknown";
  int Status = 0;
  std::string Code;
  base::Duration RetryAfter{};
  bool Retryable = false;

  bool operator==(const RecoveryClass&) const = default;
};

// A model completed a reply with no content at all: "empty provider response".
extern const base::Error kErrEmptyProviderResponse;

// How a failed side request may be recovered: its kind (quota, auth,
// limits, ...) and whether and when to retry; nothing for no failure or a
// cancellation.
RecoveryClass ClassifyRecovery(const base::Error& failure);

// Waits in the caller's own way; false when the wait was abandoned.
using RecoverySleeper = std::function<bool(const base::Context&, base::Duration)>;
// A child of ctx whose recovery waits go through sleeper.
base::Context WithRecoverySleeper(const base::Context& ctx, RecoverySleeper sleeper);

// Waits d (through the context's sleeper when it carries one); true when the
// whole duration passed.
bool AuxiliarySleep(const base::Context& ctx, base::Duration d,
                    const base::Clock& clock = base::SystemClock());

// Limit on the text of one side answer.
inline constexpr size_t kAuxiliaryTextLimit = 16 * 1024 * 1024;

// A running side request: read chunks until the channel is closed.
// Destroying it abandons the request (as the end of its context would) and
// joins the task that runs it.
class AuxiliaryStream {
 public:
  AuxiliaryStream(base::Channel<transcript::Chunk> chunks, base::CancelFunc cancel,
                  base::Task task);
  AuxiliaryStream(AuxiliaryStream&&) noexcept = default;
  AuxiliaryStream& operator=(AuxiliaryStream&&) noexcept = default;
  ~AuxiliaryStream();

  const base::Channel<transcript::Chunk>& Chunks() const { return chunks_; }

 private:
  base::Channel<transcript::Chunk> chunks_;
  base::CancelFunc cancel_;
  base::Task task_;
};

// Runs a side request that must arrive whole (summaries, the web-search
// tool's model call): up to four attempts with their own back-off, the
// answer buffered and replayed at once, usage summed over the attempts.
// Returns at once; the unbuffered channel is closed when the work ends.
AuxiliaryStream StreamAuxiliary(const base::Context& ctx, ProviderPtr provider, Request request,
                                const base::Clock& clock = base::SystemClock());

// "completed", "not_started" or "unknown" for a tool result message.
std::string ToolResultRunState(const transcript::Message& message);

}  // namespace quillmar::provider
