// The JSON form of the event records that are written as JSON directly (in
// diagnostics, statistics files and, for RecoveryStatus, the wire form):
// keys in declared order, optional keys left out when empty.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "base/json_object_reader.h"
#include "base/result.h"
#include "event/approval.h"
#include "event/audit.h"
#include "event/completion.h"
#include "event/context_maintenance.h"
#include "event/retry_state.h"
#include "event/tool.h"
#include "event/workspace_change.h"

namespace quillmar::event {

// {"stage","message"?,"detail"?,"bytesCurrent"?,"bytesTotal"?,"cacheSource"?,
//  "helperVersion"?,"instanceId"?,"pid"?}
void WriteJson(base::JsonWriter& w, const ToolRecoveryProgress& progress);
// Every key but "supportsAndAnd" left out when empty; a present "exitCode" is
// written even when 0.
void WriteJson(base::JsonWriter& w, const ShellExecution& execution);
// Both folder lists always written as arrays.
void WriteJson(base::JsonWriter& w, const WriteAccessApproval& approval);
// Every key left out when empty.
void WriteJson(base::JsonWriter& w, const ContextMaintenance& maintenance);
// Every key left out when empty: a zero status is {}.
void WriteJson(base::JsonWriter& w, const RecoveryStatus& status);
// {"content","tree","workingTree","gitMeta","session"}, all always written.
void WriteJson(base::JsonWriter& w, const WorkspaceRevision& revision);
// {"path","oldPath"?,"op"}
void WriteJson(base::JsonWriter& w, const WorkspacePathChange& change);
// {"attempts"?,"missing"?}
void WriteJson(base::JsonWriter& w, const FinalReadiness& readiness);
// {"turn":{...},"task":{...},"currency"?}
void WriteJson(base::JsonWriter& w, const RunBudgetSample& sample);
// Every key always written.
void WriteJson(base::JsonWriter& w, const RunBudgetTotals& totals);

// The reading rules of the event records and of the wire form built on them:
// a mismatch reads "Record.key: want string, got number", a null record is
// an empty one, and a list of strings holds no null.
inline constexpr base::JsonReadRules kEventJsonRules{
    .Mismatch = base::JsonMismatchText::kWantGot,
    .NullRecordIsEmpty = true,
    .NullStringIsEmpty = false,
};

// Reads any record above from a parsed value (unknown keys ignored, absent
// and null members left at their zero value).
template <class T>
[[nodiscard]] base::Result<T> ReadJson(const nlohmann::json& value);
template <>
base::Result<ToolRecoveryProgress> ReadJson(const nlohmann::json& value);
template <>
base::Result<ShellExecution> ReadJson(const nlohmann::json& value);
template <>
base::Result<WriteAccessApproval> ReadJson(const nlohmann::json& value);
template <>
base::Result<ContextMaintenance> ReadJson(const nlohmann::json& value);
template <>
base::Result<RecoveryStatus> ReadJson(const nlohmann::json& value);
template <>
base::Result<WorkspaceRevision> ReadJson(const nlohmann::json& value);
template <>
base::Result<WorkspacePathChange> ReadJson(const nlohmann::json& value);
template <>
base::Result<FinalReadiness> ReadJson(const nlohmann::json& value);
template <>
base::Result<RunBudgetSample> ReadJson(const nlohmann::json& value);
template <>
base::Result<RunBudgetTotals> ReadJson(const nlohmann::json& value);

// The compact JSON text of any record above.
template <class T>
[[nodiscard]] base::Result<std::string> MarshalJson(const T& record) {
  base::JsonWriter w;
  WriteJson(w, record);
  return w.Finish();
}

// Parses text into any record above.
template <class T>
[[nodiscard]] base::Result<T> UnmarshalJson(std::string_view text) {
  base::Result<nlohmann::json> parsed = base::ParseJson(text);
  if (!parsed) return base::Fail(parsed.error());
  return ReadJson<T>(*parsed);
}

}  // namespace quillmar::event
