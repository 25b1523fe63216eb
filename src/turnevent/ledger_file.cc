#include "turnevent/ledger_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "turnevent/turn_status.h"

namespace quillmar::turnevent {

namespace {

using Json = nlohmann::ordered_json;

// Copies the damaged tail aside (appended to what earlier repairs kept, so no
// cut-off bytes are ever lost), then cuts the ledger at the last good line.
// The copy is durable before the cut: its data and, when the copy is new,
// its name in the folder.
base::Result<void> CutDamagedTail(fileutil::FileOps& ops, const std::string& path,
                                  const std::string& damaged_path, std::string_view tail,
                                  int64_t good_length) {
  {
    struct stat st {};
    const bool existed = ::stat(damaged_path.c_str(), &st) == 0;
    base::UniqueFd copy(ops.Open(damaged_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!copy.Valid()) return base::Fail(base::OsErrorFrom("open", damaged_path));
    if (auto r = fileutil::WriteFully(ops, copy.Get(), tail, damaged_path); !r) return r;
    if (ops.Fsync(copy.Get()) != 0) return base::Fail(base::OsErrorFrom("sync", damaged_path));
    if (!existed) {
      if (auto r = fileutil::SyncDir(ops, base::DirName(damaged_path)); !r) return r;
    }
  }
  base::UniqueFd ledger(ops.Open(path, O_WRONLY | O_CLOEXEC, 0));
  if (!ledger.Valid()) return base::Fail(base::OsErrorFrom("open", path));
  if (ops.Ftruncate(ledger.Get(), good_length) != 0) {
    return base::Fail(base::OsErrorFrom("truncate", path));
  }
  if (ops.Fsync(ledger.Get()) != 0) return base::Fail(base::OsErrorFrom("sync", path));
  return {};
}

enum class LineVerdict { kGood, kDamaged };

struct ReadState {
  LoadedLedger Loaded;
  uint64_t ExpectedSeq = 1;
  bool AnyRecord = false;
};

// Applies one line. A returned error fails the whole open.
base::Result<LineVerdict> ApplyLine(std::string_view text, ReadState& state) {
  Json line = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (line.is_discarded() || !line.is_object()) return LineVerdict::kDamaged;
  int64_t schema = 0;
  if (auto it = line.find("schemaVersion"); it != line.end()) {
    if (it->is_number_unsigned()) {
      schema = it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                   ? INT64_MAX
                   : static_cast<int64_t>(it->get<uint64_t>());
    } else if (it->is_number_integer()) {
      schema = it->get<int64_t>();
    } else if (!it->is_null()) {
      return LineVerdict::kDamaged;
    }
  }
  std::string record_type;
  if (auto it = line.find("recordType"); it != line.end() && !it->is_null()) {
    if (!it->is_string()) return LineVerdict::kDamaged;
    record_type = it->get<std::string>();
  }
  if (schema > kSchemaVersion) {
    return base::Fail(base::Make<UnsupportedSchemaError>(schema));
  }
  if (schema < kLegacySchemaVersion) return LineVerdict::kDamaged;

  auto& loaded = state.Loaded;
  const bool first_record = !state.AnyRecord;
  if (schema == kLegacySchemaVersion || record_type == "event") {
    auto envelope = DecodeEnvelope(line);
    if (!envelope || envelope->Sequence != state.ExpectedSeq) return LineVerdict::kDamaged;
    if (schema == kLegacySchemaVersion) loaded.HasLegacyLines = true;
    loaded.Records.push_back(std::move(*envelope));
    ++state.ExpectedSeq;
  } else if (record_type == "checkpoint") {
    if (!first_record) return LineVerdict::kDamaged;
    auto checkpoint = DecodeCheckpoint(line);
    if (!checkpoint) return LineVerdict::kDamaged;
    loaded.CompactedThrough = checkpoint->CompactedThroughSeq;
    loaded.ProjectionCommittedThrough = checkpoint->ProjectionCommittedThroughSeq;
    loaded.TranscriptRevision = checkpoint->TranscriptRevision;
    loaded.TranscriptDigest = checkpoint->TranscriptDigest;
    for (auto& s : checkpoint->TerminalSummaries) AddSummary(loaded.Summaries, std::move(s));
    state.ExpectedSeq = checkpoint->CompactedThroughSeq + 1;
  } else if (record_type == "projection_ack") {
    auto ack = DecodeProjectionAck(line);
    if (!ack) return LineVerdict::kDamaged;
    loaded.ProjectionAcks[ack->TurnId] = ack->TerminalSeq;
  } else {
    return base::Fail(
        base::Errorf("unsupported turn event record type {}", base::Quote(record_type)));
  }
  state.AnyRecord = true;
  return LineVerdict::kGood;
}

std::string OutcomeOf(const Envelope& e) {
  if (!e.Event.is_object()) return {};
  auto it = e.Event.find("outcome");
  return it != e.Event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void RebuildSummaries(LoadedLedger& loaded) {
  std::map<std::string, int64_t> started;  // turn id -> createdAt of its first kept record
  for (const auto& record : loaded.Records) {
    started.emplace(record.TurnId, record.CreatedAt);
    if (!IsTerminalStatus(record.Status)) continue;
    TerminalSummary s;
    s.TurnId = record.TurnId;
    s.TerminalSequence = record.Sequence;
    s.Status = record.Status;
    s.Outcome = OutcomeOf(record);
    s.RuntimeEpoch = record.RuntimeEpoch;
    s.SubmissionId = record.SubmissionId;
    s.StartedAt = started[record.TurnId];
    s.FinishedAt = record.CreatedAt;
    s.DurationMs = SummaryDuration(s.StartedAt, s.FinishedAt);
    s.TranscriptRevision = record.TranscriptRevision;
    s.TranscriptDigest = record.TranscriptDigest;
    AddSummary(loaded.Summaries, std::move(s));
  }
}

}  // namespace

base::Result<LoadedLedger> ReadLedgerFile(const std::string& path, const std::string& damaged_path,
                                          fileutil::FileOps& ops) {
  auto content = base::ReadFileIfExists(path);
  if (!content) return base::Fail(content.error());
  ReadState state;
  if (!content->has_value()) return std::move(state.Loaded);
  const std::string& data = **content;

  size_t good_end = 0;  // end of the last good line, "\n" included
  bool damaged = false;
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t newline = data.find('\n', pos);
    if (newline == std::string::npos) {
      damaged = true;  // an unterminated last line may be half written
      break;
    }
    std::string_view text = base::TrimAsciiSpace(std::string_view(data).substr(pos, newline - pos));
    if (!text.empty()) {
      auto verdict = ApplyLine(text, state);
      if (!verdict) return base::Fail(verdict.error());
      if (*verdict == LineVerdict::kDamaged) {
        damaged = true;
        break;
      }
    }
    pos = newline + 1;
    good_end = pos;
  }

  state.Loaded.FileSize = static_cast<int64_t>(data.size());
  if (damaged) {
    auto cut = CutDamagedTail(ops, path, damaged_path, std::string_view(data).substr(good_end),
                              static_cast<int64_t>(good_end));
    if (!cut) return base::Fail(cut.error());
    state.Loaded.FileSize = static_cast<int64_t>(good_end);
    state.Loaded.TornTail = true;
  }
  RebuildSummaries(state.Loaded);
  return std::move(state.Loaded);
}

}  // namespace quillmar::turnevent
