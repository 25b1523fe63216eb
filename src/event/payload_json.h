// The JSON form of the event records that are written as JSON directly (in
// diagnostics, statistics files and, for RecoveryStatus, the wire form):
// keys in declared order, optional keys left out when empty.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "event/audit.h"
#include "event/payload.h"

namespace quillmar::event {

// {"stage","message"?,"detail"?,"bytesCurrent"?,"bytesTotal"?,"cacheSource"?,
//  "helperVersion"?,"instanceId"?,"pid"?}
void WriteJson(base::JsonWriter& w, const ToolRecoveryProgress& progress);
// Every key but "supportsAndAnd" left out when empty; a present "exitCode" is
// written even when 0.
void WriteJson(base::JsonWriter& w, const ShellExecution& execution);
// Both folder lists always written as arrays.
void WriteJson(base::JsonWriter& w, const WriteAccessApproval& approval);
void WriteJson(base::JsonWriter& w, const ContextMaintenance& maintenance);
// Every key left out when empty: a zero status is {}.
void WriteJson(base::JsonWriter& w, const RecoveryStatus& status);
void WriteJson(base::JsonWriter& w, const WorkspaceRevision& revision);
void WriteJson(base::JsonWriter& w, const WorkspacePathChange& change);
void WriteJson(base::JsonWriter& w, const FinalReadiness& readiness);
// {"turn":{...},"task":{...},"currency"?}
void WriteJson(base::JsonWriter& w, const RunBudgetSample& sample);
void WriteJson(base::JsonWriter& w, const RunBudgetTotals& totals);

[[nodiscard]] base::Error ReadJson(const nlohmann::json& value, ToolRecoveryProgress& out);
[[nodiscard]] base::Error ReadJson(const nlohmann::json& value, ShellExecution& out);
[[nodiscard]] base::Error ReadJson(const nlohmann::json& value, WriteAccessApproval& out);
[[nodiscard]] base::Error ReadJson(const nlohmann::json& value, ContextMaintenance& out);
[[nodiscard]] base::Error ReadJson(const nlohmann::json& value, RecoveryStatus& out);
[[nodiscard]] base::Error ReadJson(const nlohmann::json& value, WorkspaceRevision& out);
[[nodiscard]] base::Error ReadJson(const nlohmann::json& value, WorkspacePathChange& out);
[[nodiscard]] base::Error ReadJson(const nlohmann::json& value, FinalReadiness& out);
[[nodiscard]] base::Error ReadJson(const nlohmann::json& value, RunBudgetSample& out);
[[nodiscard]] base::Error ReadJson(const nlohmann::json& value, RunBudgetTotals& out);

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
  T out{};
  if (base::Error err = ReadJson(*parsed, out)) return base::Fail(err);
  return out;
}

}  // namespace quillmar::event
