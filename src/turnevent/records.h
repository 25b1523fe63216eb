// The records of the turn-event ledger file: the event envelope, the
// checkpoint that heads a compacted file, projection acknowledgements and the
// terminal summaries of recent turns, with their JSON lines.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace quillmar::turnevent {

inline constexpr int kSchemaVersion = 2;
inline constexpr int kLegacySchemaVersion = 1;

// The ledger file beside a transcript: the path without a final ".jsonl",
// then ".turns.jsonl". Empty for an empty transcript path.
std::string LedgerPathFor(std::string_view transcript_path);
// Where a cut-off tail of the ledger file is copied.
std::string DamagedPathFor(std::string_view ledger_path);

// One event of one turn as the ledger holds and replays it.
struct Envelope {
  int SchemaVersion = kSchemaVersion;
  std::string SessionId;
  std::string TurnId;
  uint64_t Sequence = 0;
  std::string ItemId;
  std::string AttemptId;
  std::string RuntimeEpoch;
  std::string SubmissionId;
  std::string Source;
  std::string Kind;    // wire name of the event kind
  std::string Status;  // turn status after this event
  int64_t TranscriptRevision = 0;
  std::string TranscriptDigest;
  int64_t CreatedAt = 0;  // Unix milliseconds
  // The wire form of the event, kept with its keys in their written order so
  // that a rewrite reproduces it.
  nlohmann::ordered_json Event = nlohmann::ordered_json::object();

  bool operator==(const Envelope&) const = default;
};

// How a finished turn ended, as a checkpoint keeps it for recent turns after
// their records are compacted away.
struct TerminalSummary {
  std::string TurnId;
  uint64_t TerminalSequence = 0;
  std::string Status;
  std::string Outcome;
  std::string RuntimeEpoch;
  std::string SubmissionId;
  int64_t StartedAt = 0;
  int64_t FinishedAt = 0;
  int64_t DurationMs = 0;
  int64_t TranscriptRevision = 0;
  std::string TranscriptDigest;

  bool operator==(const TerminalSummary&) const = default;
};

// The first line of a compacted file: what the records cut away had
// established.
struct Checkpoint {
  std::string SessionId;
  uint64_t CompactedThroughSeq = 0;
  uint64_t ProjectionCommittedThroughSeq = 0;
  std::string LastTurnId;
  std::string LastStatus;
  int64_t TranscriptRevision = 0;
  std::string TranscriptDigest;
  std::vector<TerminalSummary> TerminalSummaries;
};

// A front end's acknowledgement that it has taken in a finished turn, up to
// its terminal event.
struct ProjectionAck {
  std::string TurnId;
  uint64_t TerminalSeq = 0;
  int64_t CreatedAt = 0;
};

// A file written by a newer version of the system.
class UnsupportedSchemaError : public base::ErrorBase {
 public:
  explicit UnsupportedSchemaError(int64_t version) : Version(version) {}
  // "unsupported turn event ledger schema N".
  std::string Message() const override;
  int64_t Version;
};

// The JSON line of each record, without the final "\n".
//
// The envelope alone under its own SchemaVersion: the legacy line, and the
// element of a replay.
[[nodiscard]] base::Result<std::string> EncodeEnvelope(const Envelope& envelope);
// The event record of the current schema ("recordType": "event").
[[nodiscard]] base::Result<std::string> EncodeEventRecord(const Envelope& envelope);
// The checkpoint record with its terminal summaries.
[[nodiscard]] base::Result<std::string> EncodeCheckpoint(const Checkpoint& checkpoint);
// The projection acknowledgement record.
[[nodiscard]] base::Result<std::string> EncodeProjectionAck(const ProjectionAck& ack);
// One terminal summary as an object (the element of a checkpoint's list).
[[nodiscard]] base::Result<std::string> EncodeTerminalSummary(const TerminalSummary& summary);

// Decoding of one parsed line; an error means the line is damaged.
//
// An event record or a legacy envelope line; the event keeps its key order.
[[nodiscard]] base::Result<Envelope> DecodeEnvelope(const nlohmann::ordered_json& line);
// A checkpoint record.
[[nodiscard]] base::Result<Checkpoint> DecodeCheckpoint(const nlohmann::ordered_json& line);
// A projection acknowledgement record.
[[nodiscard]] base::Result<ProjectionAck> DecodeProjectionAck(const nlohmann::ordered_json& line);

}  // namespace quillmar::turnevent
