// The event index, "<stem>.event-index.json": what the event log held when
// a save last wrote it (its size, the transcript's message count, revision
// and digest), so that later readers can trust the log without replaying
// it. It says nothing by itself: each user compares it with what it knows
// (the tail repair checks it against the log's last record, the write
// decision against its own baseline), and an unreadable or stale index is
// treated as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/result.h"
#include "base/time_format.h"
#include "session/eventlog/event_log.h"

namespace quillmar::session::eventlog {

struct SessionEventIndex {
  int64_t SchemaVersion = 1;
  int64_t LogSize = 0;
  int64_t MessageCount = 0;
  int64_t Revision = 0;
  std::string ContentDigest;  // hex
  std::string WriterId;
  base::WallTime UpdatedAt = base::kZeroTime;
};

// The index of path; nothing (and no error) without an index path. A
// missing file is the read error (base::kErrNotExist), another schema
// "unsupported session event index schema <n>".
[[nodiscard]] base::Result<std::optional<SessionEventIndex>> ReadSessionEventIndex(
    std::string_view path);

// Records the log's current size with the saved transcript's count, revision
// and digest (and this process's writer id). Without a log the index is
// removed instead. Not flushed: a lost index only costs a replay.
[[nodiscard]] base::Result<void> WriteSessionEventIndexContext(
    const base::Context& ctx, std::string_view path, int64_t message_count, int64_t revision,
    const base::Sha256Digest& digest, const SessionEventIo& io = {});

}  // namespace quillmar::session::eventlog
