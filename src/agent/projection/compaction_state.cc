#include "agent/projection/compaction_state.h"

#include <cerrno>

#include "agent/projection/fingerprint.h"
#include "agent/projection/pinned_revision.h"
#include "base/json.h"
#include "base/read_file.h"
#include "base/text.h"
#include "base/time_format.h"
#include "fileutil/atomic_write.h"
#include "store/sidecar_names.h"

namespace quillmar::agent::projection {
namespace {

using Json = nlohmann::json;

// ---- reading ---------------------------------------------------------------

base::Error TypeError(std::string_view key, std::string_view want) {
  return base::Errorf("json: cannot unmarshal into field {} of type {}", key, want);
}

base::Result<void> ReadString(const Json& object, std::string_view key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Fail(TypeError(key, "string"));
  out = it->get<std::string>();
  return {};
}

base::Result<void> ReadBool(const Json& object, std::string_view key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_boolean()) return base::Fail(TypeError(key, "bool"));
  out = it->get<bool>();
  return {};
}

base::Result<void> ReadInt(const Json& object, std::string_view key, int64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return base::Fail(TypeError(key, "int64"));
    }
    out = static_cast<int64_t>(it->get<uint64_t>());
    return {};
  }
  if (!it->is_number_integer()) return base::Fail(TypeError(key, "int64"));
  out = it->get<int64_t>();
  return {};
}

base::Result<void> ReadUint(const Json& object, std::string_view key, uint64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_number_unsigned()) return base::Fail(TypeError(key, "uint64"));
  out = it->get<uint64_t>();
  return {};
}

base::Result<void> ReadDouble(const Json& object, std::string_view key, double& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_number()) return base::Fail(TypeError(key, "float64"));
  out = it->get<double>();
  return {};
}

base::Result<void> ReadTime(const Json& object, std::string_view key, base::WallTime& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Fail(TypeError(key, "time"));
  auto parsed = base::ParseRfc3339(it->get<std::string>());
  if (!parsed) return base::Fail(parsed.error());
  out = parsed->Time;
  return {};
}

#define QM_READ(call)                                         \
  do {                                                        \
    auto read_result = (call);                                \
    if (!read_result) return base::Fail(read_result.error()); \
  } while (false)

base::Result<ContextMaintenanceReceipt> ReadReceipt(const Json& j) {
  if (!j.is_object()) return base::Fail(TypeError("last_receipt", "object"));
  ContextMaintenanceReceipt r;
  QM_READ(ReadString(j, "operation_id", r.OperationId));
  QM_READ(ReadString(j, "status", r.Status));
  QM_READ(ReadString(j, "action", r.Action));
  QM_READ(ReadString(j, "trigger", r.Trigger));
  QM_READ(ReadUint(j, "source_projection", r.SourceProjection));
  QM_READ(ReadUint(j, "projection_version", r.ProjectionVersion));
  QM_READ(ReadInt(j, "covered_count", r.CoveredCount));
  QM_READ(ReadString(j, "covered_prefix_hash", r.CoveredPrefixHash));
  QM_READ(ReadString(j, "input_hash", r.InputHash));
  QM_READ(ReadString(j, "output_hash", r.OutputHash));
  QM_READ(ReadInt(j, "input_tokens", r.InputTokens));
  QM_READ(ReadInt(j, "result_tokens", r.ResultTokens));
  QM_READ(ReadInt(j, "saved_tokens", r.SavedTokens));
  QM_READ(ReadInt(j, "affected_tool_results", r.AffectedToolResults));
  QM_READ(ReadString(j, "summary_hash", r.SummaryHash));
  QM_READ(ReadString(j, "archive", r.Archive));
  QM_READ(ReadBool(j, "cache_break", r.CacheBreak));
  QM_READ(ReadString(j, "reason", r.Reason));
  QM_READ(ReadString(j, "blocked_input_hash", r.BlockedInputHash));
  QM_READ(ReadTime(j, "created_at", r.CreatedAt));
  return r;
}

base::Result<ContextProjection> ReadProjection(const Json& j) {
  ContextProjection p;
  if (j.is_null()) return p;
  if (!j.is_object()) return base::Fail(TypeError("projection", "object"));
  if (auto it = j.find("messages"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail(TypeError("messages", "array"));
    for (const Json& item : *it) {
      auto text = base::EncodeJson(item);
      if (!text) return base::Fail(text.error());
      auto message = transcript::UnmarshalMessage(*text);
      if (!message) return base::Fail(message.error());
      p.Messages.push_back(std::move(*message));
    }
  }
  QM_READ(ReadUint(j, "transcript_version", p.TranscriptVersion));
  QM_READ(ReadUint(j, "projection_version", p.ProjectionVersion));
  QM_READ(ReadInt(j, "covered_count", p.CoveredCount));
  QM_READ(ReadString(j, "covered_prefix_hash", p.CoveredPrefixHash));
  QM_READ(ReadString(j, "pinned_context_hash", p.PinnedContextHash));
  QM_READ(ReadString(j, "summary_hash", p.SummaryHash));
  QM_READ(ReadInt(j, "source_tokens", p.SourceTokens));
  QM_READ(ReadInt(j, "projection_tokens", p.ProjectionTokens));
  QM_READ(ReadString(j, "view_input_hash", p.ViewInputHash));
  QM_READ(ReadString(j, "view_output_hash", p.ViewOutputHash));
  QM_READ(ReadTime(j, "created_at", p.CreatedAt));
  return p;
}

// ---- writing ---------------------------------------------------------------

void WriteTime(base::JsonWriter& w, std::string_view key, base::WallTime t) {
  w.Field(key, base::FormatRfc3339Nano(t));
}

base::Result<void> WriteReceipt(base::JsonWriter& w, const ContextMaintenanceReceipt& r) {
  w.BeginObject();
  w.FieldOmitEmpty("operation_id", r.OperationId);
  w.FieldOmitEmpty("status", r.Status);
  w.FieldOmitEmpty("action", r.Action);
  w.FieldOmitEmpty("trigger", r.Trigger);
  w.FieldOmitEmpty("source_projection", r.SourceProjection);
  w.FieldOmitEmpty("projection_version", r.ProjectionVersion);
  w.FieldOmitEmpty("covered_count", r.CoveredCount);
  w.FieldOmitEmpty("covered_prefix_hash", r.CoveredPrefixHash);
  w.FieldOmitEmpty("input_hash", r.InputHash);
  w.FieldOmitEmpty("output_hash", r.OutputHash);
  w.FieldOmitEmpty("input_tokens", r.InputTokens);
  w.FieldOmitEmpty("result_tokens", r.ResultTokens);
  w.FieldOmitEmpty("saved_tokens", r.SavedTokens);
  w.FieldOmitEmpty("affected_tool_results", r.AffectedToolResults);
  w.FieldOmitEmpty("summary_hash", r.SummaryHash);
  w.FieldOmitEmpty("archive", r.Archive);
  w.FieldOmitEmpty("cache_break", r.CacheBreak);
  w.FieldOmitEmpty("reason", r.Reason);
  w.FieldOmitEmpty("blocked_input_hash", r.BlockedInputHash);
  WriteTime(w, "created_at", r.CreatedAt);
  w.EndObject();
  return {};
}

base::Result<void> WriteProjection(base::JsonWriter& w, const ContextProjection& p) {
  w.BeginObject();
  w.Key("messages");
  if (p.Messages.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const transcript::Message& message : p.Messages) {
      auto json = transcript::MarshalMessage(message);
      if (!json) return base::Fail(json.error());
      w.Raw(*json);
    }
    w.EndArray();
  }
  w.Field("transcript_version", p.TranscriptVersion);
  w.Field("projection_version", p.ProjectionVersion);
  w.Field("covered_count", p.CoveredCount);
  w.FieldOmitEmpty("covered_prefix_hash", p.CoveredPrefixHash);
  w.FieldOmitEmpty("pinned_context_hash", p.PinnedContextHash);
  w.FieldOmitEmpty("summary_hash", p.SummaryHash);
  w.FieldOmitEmpty("source_tokens", p.SourceTokens);
  w.FieldOmitEmpty("projection_tokens", p.ProjectionTokens);
  w.FieldOmitEmpty("view_input_hash", p.ViewInputHash);
  w.FieldOmitEmpty("view_output_hash", p.ViewOutputHash);
  WriteTime(w, "created_at", p.CreatedAt);
  w.EndObject();
  return {};
}

std::string Trimmed(std::string_view text) { return std::string(base::TrimSpace(text)); }

void ReplaceReceiptHash(CompactionState& state, const std::string& stored,
                        const std::string& current) {
  if (state.LastReceipt && state.LastReceipt->CoveredPrefixHash == stored) {
    ContextMaintenanceReceipt copy = *state.LastReceipt;
    copy.CoveredPrefixHash = current;
    state.LastReceipt = std::move(copy);
  }
}

}  // namespace

base::Result<std::string> EncodeCompactionState(const CompactionState& state) {
  base::JsonWriter w(base::JsonOptions{.Indent = "  "});
  w.BeginObject();
  w.Field("schema_version", state.SchemaVersion);
  w.Field("transcript_version", state.TranscriptVersion);
  w.Key("projection");
  if (auto written = WriteProjection(w, state.Projection); !written) {
    return base::Fail(written.error());
  }
  w.FieldOmitEmpty("prompt_cache_key", state.PromptCacheKey);
  w.FieldOmitEmpty("last_cache_state", state.LastCacheState);
  w.FieldOmitEmpty("last_trigger", state.LastTrigger);
  w.FieldOmitEmpty("last_mode", state.LastMode);
  w.FieldOmitEmpty("last_source_tokens", state.LastSourceTokens);
  w.FieldOmitEmpty("last_result_tokens", state.LastResultTokens);
  w.FieldOmitEmpty("last_compaction_cost", state.LastCompactionCost);
  w.FieldOmitEmpty("generation", state.Generation);
  if (state.LastReceipt) {
    w.Key("last_receipt");
    if (auto written = WriteReceipt(w, *state.LastReceipt); !written) {
      return base::Fail(written.error());
    }
  }
  w.FieldOmitEmpty("blocked_input_hash", state.BlockedInputHash);
  w.FieldOmitEmpty("blocked_reason", state.BlockedReason);
  w.FieldOmitEmpty("native_context_editing_accepted", state.NativeContextEditingAccepted);
  w.FieldOmitEmpty("context_editing_fallback_local", state.ContextEditingFallbackLocal);
  WriteTime(w, "updated_at", state.UpdatedAt);
  w.EndObject();
  auto text = w.Finish();
  if (!text) return text;
  *text += '\n';
  return text;
}

namespace {

// The fields of a sidecar text, before its version is judged.
base::Result<CompactionState> DecodeFields(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed) return base::Fail(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return base::Fail(TypeError("", "CompactionState"));
  CompactionState s;
  QM_READ(ReadInt(j, "schema_version", s.SchemaVersion));
  QM_READ(ReadUint(j, "transcript_version", s.TranscriptVersion));
  if (auto it = j.find("projection"); it != j.end()) {
    auto projection = ReadProjection(*it);
    if (!projection) return base::Fail(projection.error());
    s.Projection = std::move(*projection);
  }
  QM_READ(ReadString(j, "prompt_cache_key", s.PromptCacheKey));
  QM_READ(ReadString(j, "last_cache_state", s.LastCacheState));
  QM_READ(ReadString(j, "last_trigger", s.LastTrigger));
  QM_READ(ReadString(j, "last_mode", s.LastMode));
  QM_READ(ReadInt(j, "last_source_tokens", s.LastSourceTokens));
  QM_READ(ReadInt(j, "last_result_tokens", s.LastResultTokens));
  QM_READ(ReadDouble(j, "last_compaction_cost", s.LastCompactionCost));
  QM_READ(ReadUint(j, "generation", s.Generation));
  if (auto it = j.find("last_receipt"); it != j.end() && !it->is_null()) {
    auto receipt = ReadReceipt(*it);
    if (!receipt) return base::Fail(receipt.error());
    s.LastReceipt = std::move(*receipt);
  }
  QM_READ(ReadString(j, "blocked_input_hash", s.BlockedInputHash));
  QM_READ(ReadString(j, "blocked_reason", s.BlockedReason));
  QM_READ(ReadBool(j, "native_context_editing_accepted", s.NativeContextEditingAccepted));
  QM_READ(ReadBool(j, "context_editing_fallback_local", s.ContextEditingFallbackLocal));
  QM_READ(ReadTime(j, "updated_at", s.UpdatedAt));
  return s;
}

base::Result<CompactionState> CheckVersion(CompactionState s) {
  if (s.SchemaVersion == 0) s.SchemaVersion = 1;
  if (s.SchemaVersion < 1 || s.SchemaVersion > kCompactionSchemaVersion) {
    return base::Fail(base::Errorf("unsupported context schema version {}", s.SchemaVersion));
  }
  return s;
}

}  // namespace

base::Result<CompactionState> DecodeCompactionState(std::string_view text) {
  auto fields = DecodeFields(text);
  if (!fields) return fields;
  return CheckVersion(std::move(*fields));
}

base::Result<LoadedCompactionState> LoadCompactionState(std::string_view transcript_path) {
  const std::string path = store::SessionContext(transcript_path);
  if (path.empty()) return LoadedCompactionState{};
  auto text = base::ReadFile(path);
  if (!text) {
    if (base::Is(text.error(), base::kErrNotExist)) {
      return LoadedCompactionState{};
    }
    return base::Fail(text.error());
  }
  auto fields = DecodeFields(*text);
  if (!fields) return base::Fail(base::Wrapf(fields.error(), "decode context state {}", path));
  auto state = CheckVersion(std::move(*fields));
  if (!state) return base::Fail(state.error());
  return LoadedCompactionState{.State = std::move(*state), .Found = true};
}

base::Result<void> SaveCompactionState(std::string_view transcript_path, CompactionState state,
                                       const base::Clock& clock, fileutil::FileOps& ops) {
  const std::string path = store::SessionContext(transcript_path);
  if (path.empty()) return base::Fail(base::New("empty session path"));
  state.SchemaVersion = kCompactionSchemaVersion;
  if (state.UpdatedAt == base::kZeroTime) {
    state.UpdatedAt = clock.Now();
  }
  state.LastTrigger.clear();
  state.LastMode.clear();
  state.LastSourceTokens = 0;
  state.LastResultTokens = 0;
  state.LastCompactionCost = 0;
  if (state.LastReceipt) {
    state.BlockedInputHash.clear();
    state.BlockedReason.clear();
  }
  auto text = EncodeCompactionState(state);
  if (!text) return base::Fail(text.error());
  return fileutil::AtomicWriteFile(ops, path, *text, kContextSidecarMode);
}

base::Result<void> RemoveCompactionState(std::string_view transcript_path, fileutil::FileOps& ops) {
  const std::string path = store::SessionContext(transcript_path);
  if (path.empty()) return {};
  if (ops.Unlink(path) != 0 && errno != ENOENT)
    return base::Fail(base::OsErrorFrom("remove", path));
  return {};
}

std::string PromptCacheKey(std::string_view workspace_id, std::string_view branch_id,
                           std::string_view model_ref) {
  return Trimmed(workspace_id) + "|" + Trimmed(branch_id) + "|" + Trimmed(model_ref);
}

std::pair<std::string, bool> LineageKeyCompatible(std::string_view stored_key,
                                                  std::string_view current_key) {
  const std::string stored = Trimmed(stored_key);
  const std::string current = Trimmed(current_key);
  if (current.empty()) return {stored, true};
  if (stored.empty()) return {{}, false};
  if (stored == current) return {current, true};
  if (stored == current + std::string(kContextEditingNativeSuffix) ||
      stored.starts_with(current + std::string(kContextEditingNativeSuffix))) {
    return {current, true};
  }
  for (size_t at = stored.find(kContextEditingNativeSuffix, 1); at != std::string::npos;
       at = stored.find(kContextEditingNativeSuffix, at + 1)) {
    if (std::string_view(stored).substr(0, at) == current) return {current, true};
  }
  return {{}, false};
}

bool ProjectionValid(const std::vector<transcript::Message>& transcript,
                     std::string_view current_key, const CompactionState& state) {
  if (state.Projection.Messages.empty()) return false;
  if (!base::TrimSpace(current_key).empty() &&
      !LineageKeyCompatible(state.PromptCacheKey, current_key).second) {
    return false;
  }
  return ProjectionContentValid(transcript, state);
}

bool ProjectionContentValid(const std::vector<transcript::Message>& transcript,
                            const CompactionState& state) {
  const ContextProjection& p = state.Projection;
  const int64_t count = p.CoveredCount;
  if (p.Messages.empty() || count <= 0 || count > static_cast<int64_t>(transcript.size()) ||
      p.CoveredPrefixHash.empty()) {
    return false;
  }
  if (state.SchemaVersion < kCompactionSchemaVersion) {
    for (int64_t i = 0; i < count; ++i) {
      if (IsPinnedContextRevision(transcript[static_cast<size_t>(i)])) return false;
    }
  } else if (PinnedContextCoverageHash(transcript, count) != p.PinnedContextHash) {
    return false;
  }
  if (CoveredPrefixHash(transcript, count) == p.CoveredPrefixHash) return true;
  return ProjectionMatchesAfterSystemRefresh(transcript, count, state);
}

bool ProjectionMatchesAfterSystemRefresh(const std::vector<transcript::Message>& transcript,
                                         int64_t count, const CompactionState& state) {
  const std::vector<transcript::Message>& projected = state.Projection.Messages;
  if (count <= 0 || count > static_cast<int64_t>(transcript.size()) || projected.empty()) {
    return false;
  }
  std::vector<transcript::Message> copy(transcript.begin(), transcript.begin() + count);
  size_t replaced = 0;
  while (replaced < copy.size() && copy[replaced].Role == transcript::kRoleSystem) {
    if (replaced >= projected.size() || projected[replaced].Role != transcript::kRoleSystem) {
      return false;
    }
    copy[replaced] = projected[replaced];
    ++replaced;
  }
  if (replaced == 0) return false;
  if (replaced < projected.size() && projected[replaced].Role == transcript::kRoleSystem) {
    return false;
  }
  return CoveredPrefixHash(copy, count) == state.Projection.CoveredPrefixHash;
}

std::optional<std::vector<transcript::Message>> NormalizePromotedProjectionToolBodies(
    const std::vector<transcript::Message>& projection,
    const std::vector<transcript::Message>& transcript, int64_t count) {
  if (count <= 0 || count > static_cast<int64_t>(transcript.size())) return std::nullopt;
  std::vector<transcript::Message> out;
  out.reserve(projection.size());
  for (const transcript::Message& message : projection) {
    if (message.Role != transcript::kRoleTool) {
      out.push_back(message);
      continue;
    }
    const std::string& body =
        message.ProviderContent.empty() ? message.Content : message.ProviderContent;
    const std::string* content = nullptr;
    for (int64_t i = 0; i < count; ++i) {
      const transcript::Message& candidate = transcript[static_cast<size_t>(i)];
      if (candidate.Role != transcript::kRoleTool || candidate.ToolCallId != message.ToolCallId ||
          candidate.Name != message.Name) {
        continue;
      }
      if (candidate.Content != body &&
          (candidate.RawContent.empty() || candidate.RawContent != body)) {
        continue;
      }
      if (content != nullptr && *content != candidate.Content) return std::nullopt;
      content = &candidate.Content;
    }
    if (content == nullptr) return std::nullopt;
    transcript::Message rewritten = message;
    rewritten.Content = *content;
    rewritten.RawContent.clear();
    rewritten.ProviderContent.clear();
    out.push_back(std::move(rewritten));
  }
  return out;
}

bool MigratePromotedCoveredPrefixHash(CompactionState& state,
                                      const std::vector<transcript::Message>& transcript) {
  const std::string stored = state.Projection.CoveredPrefixHash;
  const std::string current = CoveredPrefixHash(transcript, state.Projection.CoveredCount);
  if (stored.empty() || current.empty() || stored == current) return false;
  if (stored != PromotedCoveredPrefixHash(transcript, state.Projection.CoveredCount)) return false;
  auto rewritten = NormalizePromotedProjectionToolBodies(state.Projection.Messages, transcript,
                                                         state.Projection.CoveredCount);
  if (!rewritten) return false;
  state.Projection.Messages = std::move(*rewritten);
  state.Projection.CoveredPrefixHash = current;
  ReplaceReceiptHash(state, stored, current);
  return true;
}

bool MigrateLegacyCoveredPrefixHash(CompactionState& state,
                                    const std::vector<transcript::Message>& transcript,
                                    const std::vector<transcript::Message>& raw_transcript) {
  const std::string stored = state.Projection.CoveredPrefixHash;
  const int64_t count = state.Projection.CoveredCount;
  if (raw_transcript.empty() || stored.empty()) return false;
  if (stored != LegacyCoveredPrefixHash(raw_transcript, count)) return false;
  const std::string current = CoveredPrefixHash(transcript, count);
  if (current.empty() || current != CoveredPrefixHash(raw_transcript, count)) return false;
  state.Projection.CoveredPrefixHash = current;
  ReplaceReceiptHash(state, stored, current);
  return true;
}

}  // namespace quillmar::agent::projection
