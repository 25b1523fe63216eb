#include "event/payload_json.h"

#include "base/json_fields.h"
#include "transcript/shared_record_json.h"

namespace quillmar::event {
namespace {

using base::JsonFields;
using base::JsonMember;
using base::JsonOmitEmpty;

constexpr auto kToolRecoveryProgressJson = JsonFields<ToolRecoveryProgress>(
    "ToolRecoveryProgress", JsonMember("stage", &ToolRecoveryProgress::Stage),
    JsonOmitEmpty("message", &ToolRecoveryProgress::Message),
    JsonOmitEmpty("detail", &ToolRecoveryProgress::Detail),
    JsonOmitEmpty("bytesCurrent", &ToolRecoveryProgress::BytesCurrent),
    JsonOmitEmpty("bytesTotal", &ToolRecoveryProgress::BytesTotal),
    JsonOmitEmpty("cacheSource", &ToolRecoveryProgress::CacheSource),
    JsonOmitEmpty("helperVersion", &ToolRecoveryProgress::HelperVersion),
    JsonOmitEmpty("instanceId", &ToolRecoveryProgress::InstanceId),
    JsonOmitEmpty("pid", &ToolRecoveryProgress::PID));

constexpr auto kShellExecutionJson = transcript::ToolExecutionJsonFields("ShellExecution");

constexpr auto kWriteAccessApprovalJson = JsonFields<WriteAccessApproval>(
    "WriteAccessApproval", JsonMember("directories", &WriteAccessApproval::Directories),
    JsonMember("display_directories", &WriteAccessApproval::DisplayDirectories),
    JsonOmitEmpty("justification", &WriteAccessApproval::Justification),
    JsonOmitEmpty("broad_home_access", &WriteAccessApproval::BroadHomeAccess),
    JsonOmitEmpty("ordinary_permission_needed", &WriteAccessApproval::OrdinaryPermissionNeeded),
    JsonOmitEmpty("persist_allowed", &WriteAccessApproval::PersistAllowed));

constexpr auto kContextMaintenanceJson = JsonFields<ContextMaintenance>(
    "ContextMaintenance", JsonOmitEmpty("status", &ContextMaintenance::Status),
    JsonOmitEmpty("action", &ContextMaintenance::Action),
    JsonOmitEmpty("trigger", &ContextMaintenance::Trigger),
    JsonOmitEmpty("operationId", &ContextMaintenance::OperationId),
    JsonOmitEmpty("inputTokens", &ContextMaintenance::InputTokens),
    JsonOmitEmpty("resultTokens", &ContextMaintenance::ResultTokens),
    JsonOmitEmpty("savedTokens", &ContextMaintenance::SavedTokens),
    JsonOmitEmpty("affectedToolResults", &ContextMaintenance::AffectedToolResults),
    JsonOmitEmpty("projectionVersion", &ContextMaintenance::ProjectionVersion),
    JsonOmitEmpty("cacheBreak", &ContextMaintenance::CacheBreak),
    JsonOmitEmpty("reason", &ContextMaintenance::Reason));

constexpr auto kRecoveryStatusJson =
    JsonFields<RecoveryStatus>("RecoveryStatus", JsonOmitEmpty("phase", &RecoveryStatus::Phase),
                               JsonOmitEmpty("reason", &RecoveryStatus::Reason),
                               JsonOmitEmpty("next_attempt_at", &RecoveryStatus::NextAttemptAt),
                               JsonOmitEmpty("waited_ms", &RecoveryStatus::WaitedMs),
                               JsonOmitEmpty("waiting", &RecoveryStatus::Waiting));

constexpr auto kWorkspaceRevisionJson = JsonFields<WorkspaceRevision>(
    "WorkspaceRevision", JsonMember("content", &WorkspaceRevision::Content),
    JsonMember("tree", &WorkspaceRevision::Tree),
    JsonMember("workingTree", &WorkspaceRevision::WorkingTree),
    JsonMember("gitMeta", &WorkspaceRevision::GitMeta),
    JsonMember("session", &WorkspaceRevision::Session));

constexpr auto kWorkspacePathChangeJson = JsonFields<WorkspacePathChange>(
    "WorkspacePathChange", JsonMember("path", &WorkspacePathChange::Path),
    JsonOmitEmpty("oldPath", &WorkspacePathChange::OldPath),
    JsonMember("op", &WorkspacePathChange::Op));

constexpr auto kFinalReadinessJson = JsonFields<FinalReadiness>(
    "FinalReadiness", JsonOmitEmpty("attempts", &FinalReadiness::Attempts),
    JsonOmitEmpty("missing", &FinalReadiness::Missing));

constexpr auto kRunBudgetTotalsJson = JsonFields<RunBudgetTotals>(
    "RunBudgetTotals", JsonMember("rounds", &RunBudgetTotals::Rounds),
    JsonMember("requests", &RunBudgetTotals::Requests),
    JsonMember("promptTokens", &RunBudgetTotals::PromptTokens),
    JsonMember("outputTokens", &RunBudgetTotals::OutputTokens),
    JsonMember("cost", &RunBudgetTotals::Cost), JsonMember("priced", &RunBudgetTotals::Priced),
    JsonMember("elapsedMs", &RunBudgetTotals::ElapsedMs));

constexpr auto kRunBudgetSampleJson = JsonFields<RunBudgetSample>(
    "RunBudgetSample", JsonMember("turn", &RunBudgetSample::Turn, kRunBudgetTotalsJson),
    JsonMember("task", &RunBudgetSample::Task, kRunBudgetTotalsJson),
    JsonOmitEmpty("currency", &RunBudgetSample::Currency));

}  // namespace

// The writer and the reader of each record, both driven by its field list.
#define QUILLMAR_EVENT_RECORD_JSON(Record)                                \
  void WriteJson(base::JsonWriter& w, const Record& record) {             \
    base::WriteJsonFields(w, record, k##Record##Json);                    \
  }                                                                       \
  template <>                                                             \
  base::Result<Record> ReadJson(const nlohmann::json& value) {            \
    return base::ReadJsonRecord(value, k##Record##Json, kEventJsonRules); \
  }

QUILLMAR_EVENT_RECORD_JSON(ToolRecoveryProgress)
QUILLMAR_EVENT_RECORD_JSON(ShellExecution)
QUILLMAR_EVENT_RECORD_JSON(WriteAccessApproval)
QUILLMAR_EVENT_RECORD_JSON(ContextMaintenance)
QUILLMAR_EVENT_RECORD_JSON(RecoveryStatus)
QUILLMAR_EVENT_RECORD_JSON(WorkspaceRevision)
QUILLMAR_EVENT_RECORD_JSON(WorkspacePathChange)
QUILLMAR_EVENT_RECORD_JSON(FinalReadiness)
QUILLMAR_EVENT_RECORD_JSON(RunBudgetSample)
QUILLMAR_EVENT_RECORD_JSON(RunBudgetTotals)

#undef QUILLMAR_EVENT_RECORD_JSON

}  // namespace quillmar::event
