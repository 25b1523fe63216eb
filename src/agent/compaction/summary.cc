#include "agent/compaction/summary.h"

#include <algorithm>

#include "agent/compaction/estimate.h"
#include "base/text.h"
#include "provider/recovery.h"
#include "provider/send_with_retry.h"
#include "provider/transcript_projection.h"

namespace quillmar::agent::compaction {

const base::Error kErrSummarizerOutputTruncated = base::New("summarizer output truncated");
const base::Error kErrContextExceedsProviderLimit =
    base::New("context exceeds provider context limit");

const std::string_view kCompactionInstruction =
    "Compact the preceding conversation prefix into a durable resume briefing.\n"
    "Write under these exact headings, omitting a heading only if it has no content:\n"
    "\n"
    "## Standing facts & constraints\n"
    "Everything the user stated that still governs the work: names, paths, IDs, versions, tokens, "
    "preferences and hard \"never do X\" rules, in the user's own words. Be exhaustive; this is "
    "the durable contract, so err toward including.\n"
    "\n"
    "## Goal\n"
    "The user's request and intent: what they asked for and what finished looks like.\n"
    "\n"
    "## Decisions & rationale\n"
    "Key choices made so far and why, so they are not reopened or reversed by mistake.\n"
    "\n"
    "## Files & code\n"
    "Files read or modified with the facts that matter: signatures, line locations, data shapes "
    "and the exact edits applied, concrete enough to act without re-reading.\n"
    "\n"
    "## Commands & outcomes\n"
    "Commands run (builds, tests, linter, git) and their relevant results: what passed, what "
    "failed and the exact error text that matters.\n"
    "\n"
    "## Errors & fixes\n"
    "Problems hit and how they were or were not resolved, so dead ends are not repeated.\n"
    "\n"
    "## Pending & next step\n"
    "Work still in progress or not yet started, and the single most concrete next action.\n"
    "\n"
    "Rules: be terse — bullet points and fragments, not prose. Preserve identifiers, paths, and "
    "numbers exactly. Merge valid facts from any existing <compaction-summary> and remove facts "
    "superseded by later messages. Do NOT invent anything not present in the messages; if "
    "something is unknown, leave it out rather than guessing. Output only the structured Markdown "
    "briefing. Do not call tools. Do not output reasoning.";

namespace {

std::vector<transcript::Message> DefaultRequestForm(const std::vector<transcript::Message>& in) {
  std::vector<transcript::Message> out = provider::ProjectMessages(in, false, false).Take();
  for (transcript::Message& message : out) message.CreatedAt = 0;
  return out;
}

void EmitUsage(const SummarizerDeps& deps, const std::optional<transcript::Usage>& usage) {
  if (deps.Sink == nullptr || !usage) return;
  if (usage->TotalTokens <= 0 && usage->RequestCount <= 0) return;
  event::Event e;
  e.Kind = event::Kind::kUsage;
  e.ModelRef = deps.ModelRef;
  e.Usage = usage;
  e.Pricing = deps.Pricing;
  e.UsageSource = std::string(kUsageSourceCompaction);
  deps.Sink->Emit(e);
}

}  // namespace

std::string CompactionInstructionWithFocus(std::string_view focus) {
  std::string instruction(kCompactionInstruction);
  std::string_view trimmed = base::TrimSpace(focus);
  if (!trimmed.empty()) {
    instruction += "\n\nAdditional focus for this compaction (prioritize keeping this):\n";
    instruction += trimmed;
  }
  return instruction;
}

provider::Request SummaryRequest(const SummarizerDeps& deps,
                                 const std::vector<transcript::Message>& messages,
                                 std::string_view focus) {
  std::vector<transcript::Message> copy = messages;
  if (copy.empty() || copy.front().Role != transcript::kRoleSystem) {
    // The summariser sees the conversation's own system prompt, which keeps
    // the provider's prompt-cache prefix.
    if (deps.ModelVisibleMessages) {
      std::vector<transcript::Message> visible = deps.ModelVisibleMessages();
      if (!visible.empty() && visible.front().Role == transcript::kRoleSystem) {
        copy.insert(copy.begin(), visible.front());
      }
    }
  }
  provider::Request request;
  request.Messages = deps.NormalizeModelRequestMessages ? deps.NormalizeModelRequestMessages(copy)
                                                        : DefaultRequestForm(copy);
  request.Messages.push_back(transcript::Message{.Role = std::string(transcript::kRoleUser),
                                                 .Origin = std::string(transcript::kOriginHost),
                                                 .Content = CompactionInstructionWithFocus(focus)});
  if (deps.ProviderToolSchemas) request.Tools = deps.ProviderToolSchemas();
  if (deps.Temperature != 0) request.Temperature = deps.Temperature;
  request.MaxTokens = deps.SummaryOutputBudget ? deps.SummaryOutputBudget() : 0;
  return request;
}

SummaryCall Summarize(const base::Context& ctx, const SummarizerDeps& deps,
                      const std::vector<transcript::Message>& messages, std::string_view focus) {
  auto [derived, cancel] = base::WithCancel(provider::WithRequestAttemptCounter(ctx));
  SummaryCall call;
  std::optional<transcript::Usage> usage;
  std::function<void()> untrack;
  auto finish = [&](base::Error err) {
    if (untrack) untrack();
    call.Usage = provider::UsageWithRequestAttemptCount(derived, usage);
    EmitUsage(deps, call.Usage);
    cancel();
    call.Err = std::move(err);
    if (call.Err) call.Summary.clear();
    return std::move(call);
  };

  provider::Request request = SummaryRequest(deps, messages, focus);
  if (deps.ApplySummaryAdmission) {
    if (auto admitted = deps.ApplySummaryAdmission(request); !admitted) {
      return finish(admitted.error());
    }
  }
  const int64_t budget = deps.SummaryOutputBudget ? deps.SummaryOutputBudget() : 0;
  if (budget > 0 && request.MaxTokens > budget) request.MaxTokens = budget;
  if (request.MaxTokens < kMinSummaryOutputTokens) {
    return finish(base::Errorf("summary output budget too small ({} tokens)", request.MaxTokens));
  }
  if (deps.Provider == nullptr) return finish(base::New("summary unavailable"));

  provider::AuxiliaryStream stream =
      provider::StreamAuxiliary(derived, deps.Provider, std::move(request),
                                deps.Clock != nullptr ? *deps.Clock : base::SystemClock());
  if (deps.TrackPublishedHostStream) untrack = deps.TrackPublishedHostStream(derived, cancel);

  std::string answer;
  while (true) {
    std::optional<transcript::Chunk> chunk = stream.Chunks().Recv(derived);
    if (!chunk) {
      if (derived.Done()) return finish(derived.Err());
      break;
    }
    switch (chunk->Type) {
      case transcript::kChunkText:
        answer += chunk->Text;
        break;
      case transcript::kChunkUsage:
        usage = chunk->Extra().Usage;
        break;
      case transcript::kChunkError:
        return finish(chunk->Extra().Err);
      default:
        break;
    }
  }
  if (usage && usage->FinishReason == "length") {
    return finish(base::WrapWithMessage(
        kErrSummarizerOutputTruncated,
        kErrSummarizerOutputTruncated.Message() + ": provider reached the output token limit"));
  }
  call.Summary = std::string(base::TrimSpace(answer));
  if (call.Summary.empty()) return finish(base::New("summarizer returned empty output"));
  return finish(base::Error());
}

FoldSummaryCall FoldToSummaryMode(const base::Context& ctx, const SummarizerDeps& deps,
                                  const std::vector<transcript::Message>& fold,
                                  std::string_view focus, std::string_view input_label) {
  SummaryCall call = Summarize(ctx, deps, fold, focus);
  FoldSummaryCall out;
  out.Summary = FoldSummary{.Summary = std::move(call.Summary),
                            .Mode = std::string(kFoldModeSummarized),
                            .Usage = std::move(call.Usage),
                            .FoldTokens = EstimateMessagesTokens(fold),
                            .Calls = 1,
                            .InputLabel = std::string(input_label)};
  out.Err = std::move(call.Err);
  return out;
}

CompactionTelemetry CompactionTelemetryFromSummary(std::string_view trigger,
                                                   std::string_view cache_state,
                                                   int64_t source_tokens,
                                                   const FoldSummary& summary) {
  CompactionTelemetry t;
  t.Trigger = std::string(trigger);
  t.CacheState = std::string(cache_state);
  t.Mode = summary.Mode;
  t.SourceTokens = source_tokens;
  t.FoldTokens = summary.FoldTokens;
  t.Spans = std::max<int64_t>(summary.Calls, 1);
  if (summary.Usage) {
    t.PromptTokens = summary.Usage->PromptTokens;
    t.CompletionTokens = summary.Usage->CompletionTokens;
    t.CacheHitTokens = summary.Usage->CacheHitTokens;
    t.CacheMissTokens = summary.Usage->CacheMissTokens;
    t.CacheWriteTokens = summary.Usage->CacheWriteTokens;
    t.Requests = std::max<int64_t>(summary.Usage->RequestCount, 1);
  }
  t.ProviderRequestId = summary.ProviderRequestId;
  t.SummaryInput = summary.InputLabel;
  return t;
}

FoldSummaryWithTelemetry FoldSummaryAndTelemetry(const base::Context& ctx,
                                                 const SummarizerDeps& deps,
                                                 std::string_view trigger,
                                                 const std::vector<transcript::Message>& fold,
                                                 int64_t source_tokens, std::string_view focus,
                                                 std::string_view input_label) {
  FoldSummaryCall call = FoldToSummaryMode(ctx, deps, fold, focus, input_label);
  FoldSummaryWithTelemetry out;
  out.Telemetry = CompactionTelemetryFromSummary(
      trigger, deps.CacheState ? deps.CacheState() : std::string("unknown"), source_tokens,
      call.Summary);
  if (call.Err) out.Telemetry.ErrorText = call.Err.Message();
  out.Summary = std::move(call.Summary);
  out.Err = std::move(call.Err);
  return out;
}

}  // namespace quillmar::agent::compaction
