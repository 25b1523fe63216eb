// Summary compaction: the model writes a structured resume briefing of a
// fold of the conversation, which then stands in for it in the visible
// context. The summariser runs on the caller's task (which holds the
// compaction-run lock) and reads the provider's side stream until it
// closes or the context ends; every attempted call is accounted with a
// usage event, failures included.
//
// What it needs of the agent comes in SummarizerDeps, so the turn loop
// wires its own provider, tools, admission and events in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "event/sink.h"
#include "provider/provider.h"
#include "transcript/message.h"
#include "transcript/pricing.h"
#include "transcript/usage.h"

namespace quillmar::agent::compaction {

// The summariser stopped at the provider's output limit (a "blocked"
// outcome rather than a failure).
extern const base::Error kErrSummarizerOutputTruncated;
// The request leaves the provider no room (wrapped by admission failures).
extern const base::Error kErrContextExceedsProviderLimit;

inline constexpr std::string_view kFoldModeSummarized = "summarized";
inline constexpr std::string_view kInputCachePrefix = "cache_prefix";
inline constexpr std::string_view kInputExtensionRewritten = "extension_rewritten";
inline constexpr std::string_view kInputNonPrefix = "non_prefix";
inline constexpr std::string_view kUsageSourceCompaction = "compaction";
inline constexpr int64_t kMinSummaryOutputTokens = 256;

// The fixed instruction the summariser follows.
extern const std::string_view kCompactionInstruction;
// The instruction, with a section for a focus that is not blank.
std::string CompactionInstructionWithFocus(std::string_view focus);

// One summarisation of a fold.
struct FoldSummary {
  std::string Summary;  // trimmed
  std::string Mode;
  std::string ProviderRequestId;
  std::optional<transcript::Usage> Usage;
  int64_t FoldTokens = 0;
  int64_t Calls = 0;
  std::string InputLabel;
};

// The measurements of one compaction, for the telemetry notice.
struct CompactionTelemetry {
  std::string Trigger;
  std::string CacheState;
  std::string Mode;
  int64_t SourceTokens = 0;
  int64_t FoldTokens = 0;
  int64_t Spans = 0;
  int64_t ProjectionTokens = 0;
  int64_t UserKept = 0;
  int64_t UserDropped = 0;
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t CacheHitTokens = 0;
  int64_t CacheMissTokens = 0;
  int64_t CacheWriteTokens = 0;
  int64_t Requests = 0;
  std::string ProviderRequestId;
  std::string SummaryInput;
  std::string ErrorText;
};

// What the summariser uses of the agent. Absent functions have neutral
// defaults: no tools, no visible system prompt, the provider projection as
// the request form, no admission, no published stream tracking.
struct SummarizerDeps {
  provider::ProviderPtr Provider;
  // Set when the agent has a tool registry; the schemas offered to the
  // provider.
  std::function<std::vector<transcript::ToolSchema>()> ProviderToolSchemas;
  double Temperature = 0;  // 0: none
  std::string ModelRef;
  std::optional<transcript::Pricing> Pricing;
  event::Sink* Sink = nullptr;
  std::function<std::vector<transcript::Message>()> ModelVisibleMessages;
  std::function<std::vector<transcript::Message>(const std::vector<transcript::Message>&)>
      NormalizeModelRequestMessages;
  // The summary output admission: may lower MaxTokens; fails (wrapping
  // kErrContextExceedsProviderLimit) when the prompt leaves no room.
  std::function<base::Result<void>(provider::Request&)> ApplySummaryAdmission;
  std::function<int64_t()> SummaryOutputBudget;
  std::function<std::string()> CacheState;
  // Registers the stream with the published extension runtime so that it
  // can be cancelled; returns the function that stops tracking.
  std::function<std::function<void()>(const base::Context&, const base::CancelFunc&)>
      TrackPublishedHostStream;
  const base::Clock* Clock = nullptr;  // the system clock when null
};

// The model request that asks for a summary of messages.
provider::Request SummaryRequest(const SummarizerDeps& deps,
                                 const std::vector<transcript::Message>& messages,
                                 std::string_view focus);

// The outcome of one summary call: the summary (empty on failure) and the
// usage of every attempt, with the error when it failed.
struct SummaryCall {
  std::string Summary;
  std::optional<transcript::Usage> Usage;
  base::Error Err;
};
SummaryCall Summarize(const base::Context& ctx, const SummarizerDeps& deps,
                      const std::vector<transcript::Message>& messages, std::string_view focus);

// A single-call summary of fold, with the error of the call when it failed.
struct FoldSummaryCall {
  FoldSummary Summary;
  base::Error Err;
};
FoldSummaryCall FoldToSummaryMode(const base::Context& ctx, const SummarizerDeps& deps,
                                  const std::vector<transcript::Message>& fold,
                                  std::string_view focus, std::string_view input_label);

CompactionTelemetry CompactionTelemetryFromSummary(std::string_view trigger,
                                                   std::string_view cache_state,
                                                   int64_t source_tokens,
                                                   const FoldSummary& summary);

struct FoldSummaryWithTelemetry {
  FoldSummary Summary;
  CompactionTelemetry Telemetry;
  base::Error Err;
};
FoldSummaryWithTelemetry FoldSummaryAndTelemetry(const base::Context& ctx,
                                                 const SummarizerDeps& deps,
                                                 std::string_view trigger,
                                                 const std::vector<transcript::Message>& fold,
                                                 int64_t source_tokens, std::string_view focus,
                                                 std::string_view input_label);

}  // namespace quillmar::agent::compaction
