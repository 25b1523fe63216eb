#include "turnevent/records.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/json_object_reader.h"

namespace quillmar::turnevent {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kTranscriptSuffix = ".jsonl";

// Members that are absent or null keep their defaults; a member of another
// type makes the line damaged.
constexpr base::JsonReadRules kReadRules{.Mismatch = base::JsonMismatchText::kDecodeMember};

// The envelope's members between its schema version and its event, in the
// order they are written.
constexpr auto kEnvelopeJson = base::JsonFields<Envelope>(
    "event record", base::JsonMember("sessionId", &Envelope::SessionId),
    base::JsonMember("turnId", &Envelope::TurnId), base::JsonMember("seq", &Envelope::Sequence),
    base::JsonOmitEmpty("itemId", &Envelope::ItemId),
    base::JsonOmitEmpty("attemptId", &Envelope::AttemptId),
    base::JsonOmitEmpty("runtimeEpoch", &Envelope::RuntimeEpoch),
    base::JsonOmitEmpty("submissionId", &Envelope::SubmissionId),
    base::JsonOmitEmpty("source", &Envelope::Source), base::JsonMember("kind", &Envelope::Kind),
    base::JsonMember("status", &Envelope::Status),
    base::JsonOmitEmpty("transcriptRevision", &Envelope::TranscriptRevision),
    base::JsonOmitEmpty("transcriptDigest", &Envelope::TranscriptDigest),
    base::JsonMember("createdAt", &Envelope::CreatedAt));

constexpr auto kSummaryJson = base::JsonFields<TerminalSummary>(
    "terminal summary", base::JsonMember("turnId", &TerminalSummary::TurnId),
    base::JsonMember("terminalSeq", &TerminalSummary::TerminalSequence),
    base::JsonMember("status", &TerminalSummary::Status),
    base::JsonOmitEmpty("outcome", &TerminalSummary::Outcome),
    base::JsonOmitEmpty("runtimeEpoch", &TerminalSummary::RuntimeEpoch),
    base::JsonOmitEmpty("submissionId", &TerminalSummary::SubmissionId),
    base::JsonOmitEmpty("startedAt", &TerminalSummary::StartedAt),
    base::JsonOmitEmpty("finishedAt", &TerminalSummary::FinishedAt),
    base::JsonOmitEmpty("durationMs", &TerminalSummary::DurationMs),
    base::JsonOmitEmpty("transcriptRevision", &TerminalSummary::TranscriptRevision),
    base::JsonOmitEmpty("transcriptDigest", &TerminalSummary::TranscriptDigest));

void WriteSummary(base::JsonWriter& w, const TerminalSummary& s) {
  base::WriteJsonFields(w, s, kSummaryJson);
}

base::Result<TerminalSummary> ReadSummary(const nlohmann::json& value) {
  base::Result<TerminalSummary> summary = base::ReadJsonRecord(value, kSummaryJson, kReadRules);
  // A summary's member failure names no member: the checkpoint it sits in is
  // damaged as a whole.
  if (!summary && value.is_object()) {
    return base::Fail(base::New("decode terminal summary: member of the wrong type"));
  }
  return summary;
}

// The checkpoint's members after its schema version and record type.
constexpr auto kCheckpointJson = base::JsonFields<Checkpoint>(
    "checkpoint record", base::JsonMember("sessionId", &Checkpoint::SessionId),
    base::JsonMember("compactedThroughSeq", &Checkpoint::CompactedThroughSeq),
    base::JsonMember("projectionCommittedThroughSeq", &Checkpoint::ProjectionCommittedThroughSeq),
    base::JsonOmitEmpty("lastTurnId", &Checkpoint::LastTurnId),
    base::JsonOmitEmpty("lastStatus", &Checkpoint::LastStatus),
    base::JsonOmitEmpty("transcriptRevision", &Checkpoint::TranscriptRevision),
    base::JsonOmitEmpty("transcriptDigest", &Checkpoint::TranscriptDigest),
    base::JsonMember("terminalSummaries", &Checkpoint::TerminalSummaries,
                     base::JsonCodec<TerminalSummary>{&WriteSummary, &ReadSummary}));

// The acknowledgement's members after its schema version and record type.
constexpr auto kProjectionAckJson = base::JsonFields<ProjectionAck>(
    "projection_ack record", base::JsonMember("turnId", &ProjectionAck::TurnId),
    base::JsonMember("terminalSeq", &ProjectionAck::TerminalSeq),
    base::JsonMember("createdAt", &ProjectionAck::CreatedAt));

// The members of a line as the reader takes them, without the event: only
// the line itself keeps the event's key order, and copying it would cost a
// second copy of every payload.
nlohmann::json ReadableMembers(const Json& line) {
  if (!line.is_object()) return nlohmann::json(line);
  nlohmann::json members = nlohmann::json::object();
  for (auto it = line.begin(); it != line.end(); ++it) {
    if (it.key() != "event") members[it.key()] = nlohmann::json(it.value());
  }
  return members;
}

void WriteEnvelopeFields(base::JsonWriter& w, const Envelope& e, int schema_version) {
  w.Field("schemaVersion", schema_version);
  base::WriteJsonMembers(w, e, kEnvelopeJson);
  w.Key("event");
  if (e.Event.is_null()) {
    w.BeginObject().EndObject();
  } else {
    w.Value(e.Event);
  }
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
  base::WriteJsonMembers(w, c, kCheckpointJson);
  w.EndObject();
  return w.Finish();
}

base::Result<std::string> EncodeProjectionAck(const ProjectionAck& ack) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field("schemaVersion", kSchemaVersion);
  w.Field("recordType", "projection_ack");
  base::WriteJsonMembers(w, ack, kProjectionAckJson);
  w.EndObject();
  return w.Finish();
}

base::Result<std::string> EncodeTerminalSummary(const TerminalSummary& summary) {
  base::JsonWriter w;
  WriteSummary(w, summary);
  return w.Finish();
}

base::Result<Envelope> DecodeEnvelope(const Json& line) {
  nlohmann::json members = ReadableMembers(line);
  base::JsonObjectReader reader(members, kEnvelopeJson.Name, kReadRules);
  Envelope e;
  int64_t schema = 0;
  reader.Int("schemaVersion", schema);
  e.SchemaVersion = static_cast<int>(schema);
  base::ReadJsonFields(reader, e, kEnvelopeJson);
  if (base::Result<void> read = reader.Status(); !read) return base::Fail(std::move(read).error());
  if (auto it = line.find("event"); it != line.end() && !it->is_null()) {
    if (!it->is_object()) {
      return base::Fail(base::New("decode event record: member event has the wrong type"));
    }
    e.Event = *it;
  }
  return e;
}

base::Result<Checkpoint> DecodeCheckpoint(const Json& line) {
  return base::ReadJsonRecord(ReadableMembers(line), kCheckpointJson, kReadRules);
}

base::Result<ProjectionAck> DecodeProjectionAck(const Json& line) {
  base::Result<ProjectionAck> a =
      base::ReadJsonRecord(ReadableMembers(line), kProjectionAckJson, kReadRules);
  if (!a) return a;
  if (a->TurnId.empty()) return base::Fail(base::New("projection_ack record without turnId"));
  if (a->TerminalSeq == 0)
    return base::Fail(base::New("projection_ack record without terminalSeq"));
  return a;
}

}  // namespace quillmar::turnevent
