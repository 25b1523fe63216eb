#include "agent/compaction/maintenance.h"

#include <fmt/format.h>

#include "agent/projection/fingerprint.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "provider/transcript_projection.h"

namespace quillmar::agent::compaction {

const base::Error kErrCompressConversationChanged = base::New(
    "compress: conversation changed while compression was running; retry with the current "
    "context");
const base::Error kErrCheckpointCandidateRejected = base::New("checkpoint candidate rejected");

namespace {

bool IsRefusal(std::string_view status) {
  return status == kStatusBlocked || status == kStatusFailed;
}

std::string FirstNonBlank(std::string_view a, std::string_view b) {
  if (!base::TrimSpace(a).empty()) return std::string(a);
  if (!base::TrimSpace(b).empty()) return std::string(b);
  return {};
}

}  // namespace

std::string MaintenanceInputHash(std::string_view prompt_cache_key,
                                 const std::vector<transcript::Message>& messages) {
  transcript::MessageList projected = provider::ProjectMessages(messages, false, false);
  std::string text(prompt_cache_key);
  text += '\n';
  text += projection::ProviderVisibleFingerprint(*projected);
  return base::Sha256Hex(text);
}

std::string CompactionTelemetryLine(const CompactionTelemetry& t) {
  std::string line = fmt::format(
      "trigger={} mode={} summary_input={} cache={} src={} fold={} spans={} proj={} in={} out={} "
      "hit={} miss={} write={} reqs={} user_kept={} user_dropped={}",
      t.Trigger, t.Mode, t.SummaryInput, t.CacheState, t.SourceTokens, t.FoldTokens, t.Spans,
      t.ProjectionTokens, t.PromptTokens, t.CompletionTokens, t.CacheHitTokens, t.CacheMissTokens,
      t.CacheWriteTokens, t.Requests, t.UserKept, t.UserDropped);
  if (!t.ProviderRequestId.empty()) line += " provider_request_id=" + t.ProviderRequestId;
  return line;
}

MaintenanceOutcomes::MaintenanceOutcomes(projection::ProjectionBinding& binding,
                                         CompactionProgress& progress, MaintenanceHost host,
                                         const base::Clock& clock)
    : binding_(binding), progress_(progress), host_(std::move(host)), clock_(clock) {}

int64_t MaintenanceOutcomes::ActiveTurnCreatedAt() const {
  return host_.ActiveTurnCreatedAt ? host_.ActiveTurnCreatedAt() : 0;
}

std::string MaintenanceOutcomes::InputHash(
    const std::vector<transcript::Message>& messages) const {
  return MaintenanceInputHash(binding_.CurrentPromptCacheKey(), messages);
}

std::pair<bool, std::string> MaintenanceOutcomes::Blocked(std::string_view input_hash) const {
  const projection::CompactionState state = binding_.State();
  if (state.LastReceipt) {
    const projection::ContextMaintenanceReceipt& receipt = *state.LastReceipt;
    if (!IsRefusal(receipt.Status)) return {false, {}};
    const int64_t turn = ActiveTurnCreatedAt();
    const bool this_turn = turn != 0 && turn == progress_.FailedTurn.load();
    if (!receipt.BlockedInputHash.empty() && !input_hash.empty() &&
        receipt.BlockedInputHash != input_hash && !this_turn) {
      return {false, {}};
    }
    return {true, FirstNonBlank(state.BlockedReason, receipt.Reason)};
  }
  if (!state.BlockedInputHash.empty() &&
      (input_hash.empty() || input_hash == state.BlockedInputHash)) {
    return {true, state.BlockedReason};
  }
  return {false, {}};
}

void MaintenanceOutcomes::Record(std::string_view input_hash, std::string_view trigger,
                                 std::string_view action, std::string_view status,
                                 std::string_view reason) {
  std::shared_ptr<session::Session> session = binding_.CurrentSession();
  if (session == nullptr) return;
  const std::string hash =
      input_hash.empty() ? InputHash(binding_.ModelVisibleMessages()) : std::string(input_hash);
  const std::string recorded_status(status == kStatusFailed ? kStatusFailed : kStatusBlocked);
  const std::string recorded_action(action.empty() ? kActionSummary : action);
  const uint64_t transcript_version = session->TranscriptVersion();
  const std::string key = binding_.CurrentPromptCacheKey();

  projection::ContextMaintenanceReceipt receipt;
  auto changed = binding_.ChangeState(
      [&](const projection::CompactionState& current,
          const std::string&) -> base::Result<std::optional<projection::CompactionState>> {
        if (current.LastReceipt && IsRefusal(current.LastReceipt->Status) &&
            current.LastReceipt->Action == recorded_action &&
            current.LastReceipt->BlockedInputHash == hash) {
          return std::optional<projection::CompactionState>();
        }
        projection::CompactionState next = current;
        next.SchemaVersion = projection::kCompactionSchemaVersion;
        next.TranscriptVersion = transcript_version;
        next.PromptCacheKey = key;
        next.Generation = current.Generation + 1;
        next.BlockedInputHash.clear();
        next.BlockedReason.clear();
        next.LastTrigger.clear();
        next.LastMode.clear();
        next.LastSourceTokens = 0;
        next.LastResultTokens = 0;
        const base::WallTime now = clock_.Now();
        receipt = projection::ContextMaintenanceReceipt{
            .OperationId =
                fmt::format("{}-{}-{}", recorded_status, recorded_action, next.Generation),
            .Status = recorded_status,
            .Action = recorded_action,
            .Trigger = trigger.empty() ? std::string(kTriggerPressure) : std::string(trigger),
            .SourceProjection = current.Projection.ProjectionVersion,
            .ProjectionVersion = current.Projection.ProjectionVersion,
            .InputHash = hash,
            .Reason = std::string(reason),
            .BlockedInputHash = hash,
            .CreatedAt = now,
        };
        next.LastReceipt = receipt;
        next.UpdatedAt = now;
        return std::optional<projection::CompactionState>(std::move(next));
      },
      /*applied=*/false);
  if (!changed) {
    base::LogWarn("agent: persist context maintenance outcome", {base::ErrAttr(changed.error())});
    return;
  }
  if (!changed->has_value()) return;
  progress_.FailedTurn.store(ActiveTurnCreatedAt());
  Emit(receipt);
}

void MaintenanceOutcomes::Emit(const projection::ContextMaintenanceReceipt& receipt) const {
  if (host_.Sink == nullptr) return;
  event::Event e;
  e.Kind = event::Kind::kContextMaintenance;
  e.Maintenance = event::ContextMaintenance{
      .Status = receipt.Status,
      .Action = receipt.Action,
      .Trigger = receipt.Trigger,
      .OperationId = receipt.OperationId,
      .InputTokens = receipt.InputTokens,
      .ResultTokens = receipt.ResultTokens,
      .SavedTokens = receipt.SavedTokens,
      .AffectedToolResults = receipt.AffectedToolResults,
      .ProjectionVersion = receipt.ProjectionVersion,
      .CacheBreak = receipt.CacheBreak,
      .Reason = receipt.Reason,
  };
  host_.Sink->Emit(e);
}

void MaintenanceOutcomes::EmitTelemetry(const CompactionTelemetry& telemetry) const {
  std::string line = CompactionTelemetryLine(telemetry);
  if (!telemetry.ErrorText.empty() && telemetry.Mode != kFoldModeDegraded) {
    line += " err_type=" + telemetry.ErrorText;
    base::LogWarn("agent: compaction failed", {{"detail", line}});
    return;
  }
  if (!telemetry.ErrorText.empty()) line += " err_type=" + telemetry.ErrorText;
  if (host_.Sink == nullptr) return;
  event::Event e;
  e.Kind = event::Kind::kNotice;
  e.Text = "compaction telemetry";
  e.Detail = std::move(line);
  host_.Sink->Emit(e);
}

}  // namespace quillmar::agent::compaction
