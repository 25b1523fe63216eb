#include "turnevent/records.h"

#include <fmt/format.h>

#include "base/json.h"

namespace quillmar::turnevent {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kTranscriptSuffix = ".jsonl";

// Reads an optional member into out; a member of another type is an error.
bool ReadString(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool ReadUint(const Json& obj, const char* key, uint64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_number_unsigned()) return false;
  out = it->get<uint64_t>();
  return true;
}

bool ReadInt(const Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

base::Error BadMember(const char* record, const char* key) {
  return base::Errorf("decode {} record: member {} has the wrong type", record, key);
}

void WriteEnvelopeFields(base::JsonWriter& w, const Envelope& e, int schema_version) {
  w.Field("schemaVersion", schema_version);
  w.Field("sessionId", e.SessionId);
  w.Field("turnId", e.TurnId);
  w.Field("seq", e.Sequence);
  w.FieldOmitEmpty("itemId", e.ItemId);
  w.FieldOmitEmpty("attemptId", e.AttemptId);
  w.FieldOmitEmpty("runtimeEpoch", e.RuntimeEpoch);
  w.FieldOmitEmpty("submissionId", e.SubmissionId);
  w.FieldOmitEmpty("source", e.Source);
  w.Field("kind", e.Kind);
  w.Field("status", e.Status);
  w.FieldOmitEmpty("transcriptRevision", e.TranscriptRevision);
  w.FieldOmitEmpty("transcriptDigest", e.TranscriptDigest);
  w.Field("createdAt", e.CreatedAt);
  w.Key("event");
  if (e.Event.is_null()) {
    w.BeginObject().EndObject();
  } else {
    w.Value(e.Event);
  }
}

void WriteSummary(base::JsonWriter& w, const TerminalSummary& s) {
  w.BeginObject();
  w.Field("turnId", s.TurnId);
  w.Field("terminalSeq", s.TerminalSequence);
  w.Field("status", s.Status);
  w.FieldOmitEmpty("outcome", s.Outcome);
  w.FieldOmitEmpty("runtimeEpoch", s.RuntimeEpoch);
  w.FieldOmitEmpty("submissionId", s.SubmissionId);
  w.FieldOmitEmpty("startedAt", s.StartedAt);
  w.FieldOmitEmpty("finishedAt", s.FinishedAt);
  w.FieldOmitEmpty("durationMs", s.DurationMs);
  w.FieldOmitEmpty("transcriptRevision", s.TranscriptRevision);
  w.FieldOmitEmpty("transcriptDigest", s.TranscriptDigest);
  w.EndObject();
}

base::Result<TerminalSummary> DecodeSummary(const Json& obj) {
  if (!obj.is_object()) return base::Fail(base::New("decode terminal summary: not an object"));
  TerminalSummary s;
  if (!ReadString(obj, "turnId", s.TurnId) || !ReadUint(obj, "terminalSeq", s.TerminalSequence) ||
      !ReadString(obj, "status", s.Status) || !ReadString(obj, "outcome", s.Outcome) ||
      !ReadString(obj, "runtimeEpoch", s.RuntimeEpoch) ||
      !ReadString(obj, "submissionId", s.SubmissionId) || !ReadInt(obj, "startedAt", s.StartedAt) ||
      !ReadInt(obj, "finishedAt", s.FinishedAt) || !ReadInt(obj, "durationMs", s.DurationMs) ||
      !ReadInt(obj, "transcriptRevision", s.TranscriptRevision) ||
      !ReadString(obj, "transcriptDigest", s.TranscriptDigest)) {
    return base::Fail(base::New("decode terminal summary: member of the wrong type"));
  }
  return s;
}

}  // namespace

std::string LedgerPathFor(std::string_view transcript_path) {
  if (transcript_path.empty()) return {};
  std::string_view base = transcript_path;
  if (base.ends_with(kTranscriptSuffix)) base.remove_suffix(kTranscriptSuffix.size());
  return std::string(base) + ".turns.jsonl";
}

std::string DamagedPathFor(std::string_view ledger_path) {
  if (ledger_path.empty()) return {};
  return std::string(ledger_path) + ".damaged";
}

std::string UnsupportedSchemaError::Message() const {
  return fmt::format("unsupported turn event ledger schema {}", Version);
}

base::Result<std::string> EncodeEnvelope(const Envelope& envelope) {
  base::JsonWriter w;
  w.BeginObject();
  WriteEnvelopeFields(w, envelope, envelope.SchemaVersion);
  w.EndObject();
  return w.Finish();
}

base::Result<std::string> EncodeEventRecord(const Envelope& envelope) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field("recordType", "event");
  WriteEnvelopeFields(w, envelope, kSchemaVersion);
  w.EndObject();
  return w.Finish();
}

base::Result<std::string> EncodeCheckpoint(const Checkpoint& c) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field("schemaVersion", kSchemaVersion);
  w.Field("recordType", "checkpoint");
  w.Field("sessionId", c.SessionId);
  w.Field("compactedThroughSeq", c.CompactedThroughSeq);
  w.Field("projectionCommittedThroughSeq", c.ProjectionCommittedThroughSeq);
  w.FieldOmitEmpty("lastTurnId", c.LastTurnId);
  w.FieldOmitEmpty("lastStatus", c.LastStatus);
  w.FieldOmitEmpty("transcriptRevision", c.TranscriptRevision);
  w.FieldOmitEmpty("transcriptDigest", c.TranscriptDigest);
  w.Key("terminalSummaries").BeginArray();
  for (const auto& s : c.TerminalSummaries) WriteSummary(w, s);
  w.EndArray();
  w.EndObject();
  return w.Finish();
}

base::Result<std::string> EncodeProjectionAck(const ProjectionAck& ack) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field("schemaVersion", kSchemaVersion);
  w.Field("recordType", "projection_ack");
  w.Field("turnId", ack.TurnId);
  w.Field("terminalSeq", ack.TerminalSeq);
  w.Field("createdAt", ack.CreatedAt);
  w.EndObject();
  return w.Finish();
}

base::Result<std::string> EncodeTerminalSummary(const TerminalSummary& summary) {
  base::JsonWriter w;
  WriteSummary(w, summary);
  return w.Finish();
}

base::Result<Envelope> DecodeEnvelope(const Json& line) {
  constexpr const char* kRecord = "event";
  if (!line.is_object()) return base::Fail(base::New("decode event record: not an object"));
  Envelope e;
  int64_t schema = 0;
  if (!ReadInt(line, "schemaVersion", schema))
    return base::Fail(BadMember(kRecord, "schemaVersion"));
  e.SchemaVersion = static_cast<int>(schema);
  struct StringMember {
    const char* Key;
    std::string* Out;
  };
  const StringMember strings[] = {
      {"sessionId", &e.SessionId},
      {"turnId", &e.TurnId},
      {"itemId", &e.ItemId},
      {"attemptId", &e.AttemptId},
      {"runtimeEpoch", &e.RuntimeEpoch},
      {"submissionId", &e.SubmissionId},
      {"source", &e.Source},
      {"kind", &e.Kind},
      {"status", &e.Status},
      {"transcriptDigest", &e.TranscriptDigest},
  };
  for (const auto& m : strings) {
    if (!ReadString(line, m.Key, *m.Out)) return base::Fail(BadMember(kRecord, m.Key));
  }
  if (!ReadUint(line, "seq", e.Sequence)) return base::Fail(BadMember(kRecord, "seq"));
  if (!ReadInt(line, "transcriptRevision", e.TranscriptRevision)) {
    return base::Fail(BadMember(kRecord, "transcriptRevision"));
  }
  if (!ReadInt(line, "createdAt", e.CreatedAt)) return base::Fail(BadMember(kRecord, "createdAt"));
  if (auto it = line.find("event"); it != line.end() && !it->is_null()) {
    if (!it->is_object()) return base::Fail(BadMember(kRecord, "event"));
    e.Event = *it;
  }
  return e;
}

base::Result<Checkpoint> DecodeCheckpoint(const Json& line) {
  constexpr const char* kRecord = "checkpoint";
  if (!line.is_object()) return base::Fail(base::New("decode checkpoint record: not an object"));
  Checkpoint c;
  if (!ReadString(line, "sessionId", c.SessionId))
    return base::Fail(BadMember(kRecord, "sessionId"));
  if (!ReadUint(line, "compactedThroughSeq", c.CompactedThroughSeq)) {
    return base::Fail(BadMember(kRecord, "compactedThroughSeq"));
  }
  if (!ReadUint(line, "projectionCommittedThroughSeq", c.ProjectionCommittedThroughSeq)) {
    return base::Fail(BadMember(kRecord, "projectionCommittedThroughSeq"));
  }
  if (!ReadString(line, "lastTurnId", c.LastTurnId))
    return base::Fail(BadMember(kRecord, "lastTurnId"));
  if (!ReadString(line, "lastStatus", c.LastStatus))
    return base::Fail(BadMember(kRecord, "lastStatus"));
  if (!ReadInt(line, "transcriptRevision", c.TranscriptRevision)) {
    return base::Fail(BadMember(kRecord, "transcriptRevision"));
  }
  if (!ReadString(line, "transcriptDigest", c.TranscriptDigest)) {
    return base::Fail(BadMember(kRecord, "transcriptDigest"));
  }
  if (auto it = line.find("terminalSummaries"); it != line.end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail(BadMember(kRecord, "terminalSummaries"));
    for (const auto& item : *it) {
      auto summary = DecodeSummary(item);
      if (!summary) return base::Fail(summary.error());
      c.TerminalSummaries.push_back(std::move(*summary));
    }
  }
  return c;
}

base::Result<ProjectionAck> DecodeProjectionAck(const Json& line) {
  constexpr const char* kRecord = "projection_ack";
  if (!line.is_object())
    return base::Fail(base::New("decode projection_ack record: not an object"));
  ProjectionAck a;
  if (!ReadString(line, "turnId", a.TurnId)) return base::Fail(BadMember(kRecord, "turnId"));
  if (!ReadUint(line, "terminalSeq", a.TerminalSeq))
    return base::Fail(BadMember(kRecord, "terminalSeq"));
  if (!ReadInt(line, "createdAt", a.CreatedAt)) return base::Fail(BadMember(kRecord, "createdAt"));
  if (a.TurnId.empty()) return base::Fail(base::New("projection_ack record without turnId"));
  if (a.TerminalSeq == 0) return base::Fail(base::New("projection_ack record without terminalSeq"));
  return a;
}

}  // namespace quillmar::turnevent
