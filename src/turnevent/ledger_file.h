// Reading a turn-event ledger file back: the records in file order, the
// checkpoint's state, acknowledgements, and repair of a damaged tail (copied
// to the ".damaged" file, then cut off so appends continue after the last
// good line).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "fileutil/file_ops.h"
#include "turnevent/records.h"

namespace quillmar::turnevent {

// What a ledger file holds once read: its event records in file order and
// the state its checkpoint and acknowledgements establish.
struct LoadedLedger {
  std::vector<Envelope> Records;
  std::vector<TerminalSummary> Summaries;
  std::map<std::string, uint64_t> ProjectionAcks;  // turn id -> terminal sequence
  uint64_t CompactedThrough = 0;
  uint64_t ProjectionCommittedThrough = 0;
  int64_t TranscriptRevision = 0;
  std::string TranscriptDigest;
  int64_t FileSize = 0;  // after any repair
  bool HasLegacyLines = false;
  bool TornTail = false;  // a damaged tail was cut off
};

// Reads the ledger file at path. A damaged tail is copied to damaged_path,
// then cut off so that appends continue after the last good line.
// A missing file reads as an empty ledger. A newer schema fails with
// UnsupportedSchemaError and an unknown record type with its own error; both
// leave the file untouched. A repair writes through ops.
[[nodiscard]] base::Result<LoadedLedger> ReadLedgerFile(
    const std::string& path, const std::string& damaged_path,
    fileutil::FileOps& ops = fileutil::DefaultFileOps());

}  // namespace quillmar::turnevent
